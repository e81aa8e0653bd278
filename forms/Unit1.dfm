object Form1: TForm1
  Left = 192
  Top = 107
  Width = 416
  Height = 331
  Caption = 'Vantrel Watchdog Sample'
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  Position = poDefaultPosOnly
  OnCreate = FormCreate
  OnDestroy = FormDestroy
end
