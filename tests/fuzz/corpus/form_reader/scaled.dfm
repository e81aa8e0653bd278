object FuzzForm: TFuzzForm
  Width = 308
  Height = 227
  Font.Height = -26
  Font.Name = 'DejaVu Sans'
  TextHeight = 1
  object Button1: TButton
    Left = 13
    Top = 26
    Width = 65
    Height = 39
  end
  object Memo1: TMemo
    Align = alBottom
    Height = 10
  end
  object ImageList1: TImageList
    Width = 16
    Height = 16
  end
end
