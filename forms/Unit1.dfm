object Form1: TForm1
  Left = 192
  Top = 107
  Width = 416
  Height = 331
  AutoScroll = True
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
  PixelsPerInch = 96
  TextHeight = 13
  object LevelImages: TImageList
    Height = 24
    Width = 24
    AllocBy = 4
    ImageStrip = 'images/level-tiles.xpm'
    Count = 3
  end
  object BlurbMemo: TMemo
    Left = 0
    Top = 0
    Width = 408
    Height = 126
    Align = alClient
    ReadOnly = True
    ScrollBars = ssVertical
    TabOrder = 0
  end
  object GroupBox1: TGroupBox
    Left = 0
    Top = 126
    Width = 408
    Height = 113
    Align = alBottom
    Caption = 'Digital I/O'
    TabOrder = 1
    object Label3: TLabel
      Left = 208
      Top = 16
      Width = 65
      Height = 17
      AutoSize = False
      Caption = 'Port B'
    end
    object Label2: TLabel
      Left = 8
      Top = 16
      Width = 65
      Height = 17
      AutoSize = False
      Caption = 'Port A'
    end
    object Image1: TImage
      Tag = 0
      Left = 176
      Top = 48
      Width = 24
      Height = 24
      OnClick = LevelImageClick
    end
    object Image2: TImage
      Tag = 1
      Left = 152
      Top = 48
      Width = 24
      Height = 24
      OnClick = LevelImageClick
    end
    object Image3: TImage
      Tag = 2
      Left = 128
      Top = 48
      Width = 24
      Height = 24
      OnClick = LevelImageClick
    end
    object Image4: TImage
      Tag = 3
      Left = 104
      Top = 48
      Width = 24
      Height = 24
      OnClick = LevelImageClick
    end
    object Image5: TImage
      Tag = 4
      Left = 80
      Top = 48
      Width = 24
      Height = 24
      OnClick = LevelImageClick
    end
    object Image6: TImage
      Tag = 5
      Left = 56
      Top = 48
      Width = 24
      Height = 24
      OnClick = LevelImageClick
    end
    object Image7: TImage
      Tag = 6
      Left = 32
      Top = 48
      Width = 24
      Height = 24
      OnClick = LevelImageClick
    end
    object Image8: TImage
      Tag = 7
      Left = 8
      Top = 48
      Width = 24
      Height = 24
      OnClick = LevelImageClick
    end
    object Image9: TImage
      Tag = 8
      Left = 376
      Top = 48
      Width = 24
      Height = 24
      OnClick = LevelImageClick
    end
    object Image10: TImage
      Tag = 9
      Left = 352
      Top = 48
      Width = 24
      Height = 24
      OnClick = LevelImageClick
    end
    object Image11: TImage
      Tag = 10
      Left = 328
      Top = 48
      Width = 24
      Height = 24
      OnClick = LevelImageClick
    end
    object Image12: TImage
      Tag = 11
      Left = 304
      Top = 48
      Width = 24
      Height = 24
      OnClick = LevelImageClick
    end
    object Image13: TImage
      Tag = 12
      Left = 280
      Top = 48
      Width = 24
      Height = 24
      OnClick = LevelImageClick
    end
    object Image14: TImage
      Tag = 13
      Left = 256
      Top = 48
      Width = 24
      Height = 24
      OnClick = LevelImageClick
    end
    object Image15: TImage
      Tag = 14
      Left = 232
      Top = 48
      Width = 24
      Height = 24
      OnClick = LevelImageClick
    end
    object Image16: TImage
      Tag = 15
      Left = 208
      Top = 48
      Width = 24
      Height = 24
      OnClick = LevelImageClick
    end
    object OutButtonA: TSpeedButton
      Tag = 0
      Left = 8
      Top = 80
      Width = 193
      Height = 25
      AllowAllUp = True
      GroupIndex = 1
      Caption = 'Output'
      OnClick = OutButtonClick
    end
    object OutButtonB: TSpeedButton
      Tag = 1
      Left = 208
      Top = 80
      Width = 193
      Height = 25
      AllowAllUp = True
      GroupIndex = 2
      Caption = 'Output'
      OnClick = OutButtonClick
    end
    object BitLabelA7: TLabel
      Left = 8
      Top = 32
      Width = 24
      Height = 13
      AutoSize = False
      Caption = '7'
      Alignment = taCenter
      Layout = tlCenter
    end
    object BitLabelA6: TLabel
      Left = 32
      Top = 32
      Width = 24
      Height = 13
      AutoSize = False
      Caption = '6'
      Alignment = taCenter
      Layout = tlCenter
    end
    object BitLabelA5: TLabel
      Left = 56
      Top = 32
      Width = 24
      Height = 13
      AutoSize = False
      Caption = '5'
      Alignment = taCenter
      Layout = tlCenter
    end
    object BitLabelA4: TLabel
      Left = 80
      Top = 32
      Width = 24
      Height = 13
      AutoSize = False
      Caption = '4'
      Alignment = taCenter
      Layout = tlCenter
    end
    object BitLabelA3: TLabel
      Left = 104
      Top = 32
      Width = 24
      Height = 13
      AutoSize = False
      Caption = '3'
      Alignment = taCenter
      Layout = tlCenter
    end
    object BitLabelA2: TLabel
      Left = 128
      Top = 32
      Width = 24
      Height = 13
      AutoSize = False
      Caption = '2'
      Alignment = taCenter
      Layout = tlCenter
    end
    object BitLabelA1: TLabel
      Left = 152
      Top = 32
      Width = 24
      Height = 13
      AutoSize = False
      Caption = '1'
      Alignment = taCenter
      Layout = tlCenter
    end
    object BitLabelA0: TLabel
      Left = 176
      Top = 32
      Width = 24
      Height = 13
      AutoSize = False
      Caption = '0'
      Alignment = taCenter
      Layout = tlCenter
    end
    object BitLabelB7: TLabel
      Left = 208
      Top = 32
      Width = 24
      Height = 13
      AutoSize = False
      Caption = '7'
      Alignment = taCenter
      Layout = tlCenter
    end
    object BitLabelB6: TLabel
      Left = 232
      Top = 32
      Width = 24
      Height = 13
      AutoSize = False
      Caption = '6'
      Alignment = taCenter
      Layout = tlCenter
    end
    object BitLabelB5: TLabel
      Left = 256
      Top = 32
      Width = 24
      Height = 13
      AutoSize = False
      Caption = '5'
      Alignment = taCenter
      Layout = tlCenter
    end
    object BitLabelB4: TLabel
      Left = 280
      Top = 32
      Width = 24
      Height = 13
      AutoSize = False
      Caption = '4'
      Alignment = taCenter
      Layout = tlCenter
    end
    object BitLabelB3: TLabel
      Left = 304
      Top = 32
      Width = 24
      Height = 13
      AutoSize = False
      Caption = '3'
      Alignment = taCenter
      Layout = tlCenter
    end
    object BitLabelB2: TLabel
      Left = 328
      Top = 32
      Width = 24
      Height = 13
      AutoSize = False
      Caption = '2'
      Alignment = taCenter
      Layout = tlCenter
    end
    object BitLabelB1: TLabel
      Left = 352
      Top = 32
      Width = 24
      Height = 13
      AutoSize = False
      Caption = '1'
      Alignment = taCenter
      Layout = tlCenter
    end
    object BitLabelB0: TLabel
      Left = 376
      Top = 32
      Width = 24
      Height = 13
      AutoSize = False
      Caption = '0'
      Alignment = taCenter
      Layout = tlCenter
    end
  end
  object GroupBox2: TGroupBox
    Left = 0
    Top = 239
    Width = 408
    Height = 65
    Align = alBottom
    Caption = 'Watchdog'
    TabOrder = 2
    object TimeoutLabel: TLabel
      Left = 2
      Top = 15
      Width = 404
      Height = 16
      AutoSize = False
      Caption = ''
      Align = alTop
    end
    object TimeoutTrack: TTrackBar
      Left = 2
      Top = 31
      Width = 404
      Height = 32
      Align = alClient
      Max = 600
      PageSize = 10
      Frequency = 10
      Position = 0
      SelEnd = 0
      SelStart = 0
      TabOrder = 0
      ThumbLength = 15
      TickMarks = tmBottomRight
      TickStyle = tsAuto
      OnChange = TimeoutTrackChange
    end
    object SetWatchdogButton: TButton
      Left = 374
      Top = 31
      Width = 32
      Height = 32
      Caption = 'Set'
      TabOrder = 1
      OnClick = SetWatchdogButtonClick
    end
  end
end
