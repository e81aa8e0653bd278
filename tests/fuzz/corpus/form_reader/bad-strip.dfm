object FuzzForm: TFuzzForm
  object ImageList1: TImageList
    Height = 24
    Width = 24
    ImageStrip = 'images/none.xpm'
  end
  object Button1: TButton
  end
  object Memo1: TMemo
  end
end
