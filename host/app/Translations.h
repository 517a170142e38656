#pragma once
// The application speaks Portuguese whatever the user's locale: Qt's own texts (context menus,
// file and print dialogs, message box buttons) come from Qt's Brazilian Portuguese catalogue.
namespace host {

// Installs the catalogue into the running Qt application (once) and makes Brazilian Portuguese
// the default locale. False when the catalogue is not installed (Debian's
// qt6-translations-l10n); Qt's texts then stay in English.
bool InstallPortugueseTranslations();
// Before the Qt application exists: dates in Qt's own windows in the Brazilian format.
void UsePortugueseDatesInQtWindows();

}  // namespace host
