#pragma once
// What a screen reader says for the controls of a form (through Qt's accessibility, AT-SPI on
// Linux). Labels, buttons and captions speak their own text; a field speaks the text of the
// label on its row, to its left, as a person reads the form ("Data Inicial", "Filial"); a field
// on the button face beside it (a name shown for a code) adds that it is only shown; a
// picture button speaks its hint and its row's label ("Pesquisar: Filial").
namespace host {

class TWinControl;

void NameForScreenReaders(TWinControl& root);

}  // namespace host
