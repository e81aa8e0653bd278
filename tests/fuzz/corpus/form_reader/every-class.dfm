object FuzzForm: TFuzzForm
  Left = 192
  Top = 107
  Width = 416
  Height = 331
  Caption = 'Fuzz'
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = [fsBold]
  Position = poScreenCenter
  OnCreate = FormCreate
  PixelsPerInch = 96
  TextHeight = 13
  object ImageList1: TImageList
    Height = 24
    Width = 24
    Count = 2
    ImageStrip = 'images/level-tiles.xpm'
  end
  object Memo1: TMemo
    Left = 0
    Top = 0
    Width = 408
    Height = 100
    Align = alClient
    ReadOnly = True
    ScrollBars = ssVertical
    Lines.Strings = (
      'one'
      'two')
    TabOrder = 0
  end
  object GroupBox1: TGroupBox
    Left = 0
    Top = 100
    Width = 408
    Height = 120
    Align = alBottom
    Caption = 'Group'
    object Label1: TLabel
      Left = 8
      Top = 16
      Width = 65
      Height = 17
      AutoSize = False
      Caption = 'Label'
      Alignment = taCenter
      Layout = tlCenter
    end
    object Image1: TImage
      Tag = 3
      Left = 8
      Top = 40
      Width = 24
      Height = 24
      OnClick = Click
    end
    object SpeedButton1: TSpeedButton
      Left = 40
      Top = 40
      Width = 90
      Height = 25
      AllowAllUp = True
      GroupIndex = 1
      Down = True
      Caption = 'Output'
      OnClick = Click
    end
    object TrackBar1: TTrackBar
      Left = 2
      Top = 70
      Width = 300
      Height = 32
      Max = 600
      PageSize = 10
      Frequency = 10
      Position = 100
      ThumbLength = 15
      TickMarks = tmBottomRight
      TickStyle = tsAuto
      OnChange = Change
    end
  end
  object Button1: TButton
    Left = 374
    Top = 230
    Width = 32
    Height = 32
    Caption = 'Set'
    Default = True
    ModalResult = 1
    TabOrder = 1
    Align = alRight
    OnClick = Click
  end
  object ListBox1: TListBox
    Left = 8
    Top = 230
    Width = 161
    Height = 60
    ItemHeight = 13
    Items.Strings = (
      'Device 0'
      'Device 1')
    TabOrder = 2
  end
end
