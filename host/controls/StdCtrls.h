#pragma once
// Labels, edits, masked edits, combo boxes, group boxes and push buttons.
#include <string>
#include <vector>

#include "Control.h"

class QLabel;
class QLineEdit;
class QComboBox;
class QGroupBox;
class QPushButton;

namespace host {

enum class TEditCharCase { ecNormal, ecUpperCase, ecLowerCase };
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

class TLabel : public TGraphicControl {
    HOST_CLASS(TLabel)
  public:
    explicit TLabel(TComponent* owner);
    void SetAutoSize(bool v);
    bool AutoSize() const { return autoSize_; }
    void SetAlignment(TAlignment a);
    void SetTransparent(bool v);

  protected:
    void ApplyCaption() override;
    void ApplyFont() override;
    void ApplyPalette() override;

  private:
    void FitToText();
    QLabel* label_;
    bool autoSize_ = true, transparent_ = false;
};

// A single-line edit. Writing its text from code raises OnChange at once, nested in the writer,
// exactly when the text changes; typing raises it through the event loop's guard.
class TCustomEdit : public TWinControl {
    HOST_CLASS(TCustomEdit)
  public:
    explicit TCustomEdit(TComponent* owner);

    virtual std::string Text() const;
    virtual void SetText(const std::string& s);
    void Clear() { SetText(""); }
    std::string Caption() const override { return Text(); }

    // Limits typing only: a longer text written from code is shown whole.
    void SetMaxLength(int n);
    int MaxLength() const { return maxLength_; }
    // What the window shows: the tooltip over the text (the edit's own, else its container's)
    // and the colour the text is drawn in now (a date edit draws a valid date in its own).
    std::string ShownHint() const;
    TColor ShownFontColor() const;
    void SetCharCase(TEditCharCase c);
    TEditCharCase CharCase() const { return charCase_; }
    void SetReadOnly(bool v);
    // Puts the cursor after the last character the edit holds, as a click there would.
    virtual void CursorToEnd();

    TNotifyEvent OnChange;
    virtual void DoChange();

    QLineEdit* LineEdit() const { return edit_; }

  protected:
    TCustomEdit(TComponent* owner, QWidget* container, QLineEdit* edit);
    void ApplyPalette() override;
    void ApplyFont() override;
    void UserEdited();
    void FitLimit();
    QLineEdit* edit_;
    int maxLength_ = 0;
    TEditCharCase charCase_ = TEditCharCase::ecNormal;
};

class TEdit : public TCustomEdit {
    HOST_CLASS(TEdit)
  public:
    using TCustomEdit::TCustomEdit;
};

// An edit with a mask written as "mask;save literals;blank": letters, digits and literals as the
// mask allows, upper- or lower-casing, the blank shown in each empty position.
class TMaskEdit : public TCustomEdit {
    HOST_CLASS(TMaskEdit)
  public:
    explicit TMaskEdit(TComponent* owner);
    void SetEditMask(const std::string& mask);
    const std::string& EditMask() const { return editMask_; }
    // The text without the mask's blanks, and without its literals unless the mask saves them.
    std::string Text() const override;
    void SetText(const std::string& s) override;
    void CursorToEnd() override;
    // The first position that shows the mask's blank, or -1 when every position is filled.
    int FirstBlank() const;
    // Whether typing with the cursor before pos would fill a blank (or nothing: past the end).
    bool OnBlank(int pos) const;

    // The mask in the edit widget's own notation, and whether literals are kept; for tests.
    static std::string ToWidgetMask(const std::string& mask, bool* saveLiterals,
                                    std::string* literals);

  protected:
    TMaskEdit(TComponent* owner, QWidget* container, QLineEdit* edit);

  private:
    bool IsLiteral(int pos) const;
    bool IsBlank(int pos) const;
    std::string editMask_;
    bool saveLiterals_ = true;
    std::string literals_;
};

class TComboBox : public TWinControl {
    HOST_CLASS(TComboBox)
  public:
    explicit TComboBox(TComponent* owner);
    void SetItems(const std::vector<std::string>& items);
    std::vector<std::string> Items() const;
    int ItemIndex() const;
    void SetItemIndex(int i);  // raises nothing, as any write from code to the selection
    // What the box shows while nothing is chosen.
    void SetPlaceholderText(const std::string& text);
    std::string Text() const;
    std::string Caption() const override { return Text(); }
    TNotifyEvent OnChange;

  private:
    QComboBox* combo_;
};

class TGroupBox : public TWinControl {
    HOST_CLASS(TGroupBox)
  public:
    explicit TGroupBox(TComponent* owner);
    QRect ClientRect() const override;

  protected:
    void ApplyCaption() override;
};

class TButton : public TWinControl {
    HOST_CLASS(TButton)
  public:
    explicit TButton(TComponent* owner);
    void Click();
    QPushButton* Button() const { return button_; }

  protected:
    void ApplyCaption() override;

  private:
    QPushButton* button_;
};

void RegisterStdControlClasses();

}  // namespace host
