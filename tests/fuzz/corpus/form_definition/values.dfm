object Form1: TForm1
  Left = -192
  Width = $1A0
  Ratio = 1.5e3
  Caption = 'It'#39's'#$263A' + 'more'
  Anchors = [akLeft, akTop]
  Empty = []
  Data = {
    0A1B2C3D
    4E5F}
  Lines.Strings = (
    'one'
    'two')
  Items = <
    item
      Caption = 'A'
    end
    item
    end>
  object Child: TButton
    OnClick = Click
  end
end
