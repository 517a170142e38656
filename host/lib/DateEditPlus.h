#pragma once
// The date edit: a masked edit for dd/mm/yyyy with a calendar button. Its text is empty while no
// digit is entered. OnDateChange runs whenever the date it holds changes, typed or picked (a
// text that is not a whole, valid date holds no date).
#include <optional>
#include <string>
#include <vector>

#include "host/controls/StdCtrls.h"

class QLineEdit;
class QToolButton;
class QWidget;

namespace host {

class TDateEditPlus : public TMaskEdit {
    HOST_CLASS(TDateEditPlus)
  public:
    explicit TDateEditPlus(TComponent* owner);

    std::vector<std::string> NomeSemana;  // weekday names, Sunday first
    TColor ValidDateColor = clBlue;       // the text's colour while it is a valid date
    bool SaveTime = false;
    void SetButtonBitmap(const std::string& glyph);

    std::string Text() const override;
    // The date the text holds; 0 when it is empty or not a valid date.
    TDateTime GetDate() const;
    void SetDate(TDateTime d);
    // A text that is not a valid date is reported to the user, the field is emptied and keeps
    // the focus, and the handler ends with the silent exception. Empty or valid: nothing happens.
    void CheckValidDate();
    // The date a text dd/mm/yyyy gives, if it is one.
    static std::optional<TDateTime> ParseDate(const std::string& text);

    TNotifyEvent OnDateChange;
    void DoChange() override;
    void SetFont(const TFont& f) override;

    void OpenCalendar();

  private:
    struct Parts {
        QWidget* box;
        QLineEdit* edit;
        QToolButton* button;
    };
    static Parts MakeParts();
    TDateEditPlus(TComponent* owner, Parts parts);
    void ShowDateState();
    QToolButton* button_;
    std::optional<TDateTime> date_;
};

void RegisterDateEditPlusClass();

}  // namespace host
