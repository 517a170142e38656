#include "StdCtrls.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QValidator>
#include <algorithm>

#include "Contrast.h"
#include "host/runtime/ClassRegistry.h"
#include "host/runtime/Guard.h"
#include "host/runtime/Text.h"

namespace host {

namespace {

// Turns what is typed to upper or lower case as it is entered.
class CaseValidator : public QValidator {
  public:
    CaseValidator(QObject* parent, TEditCharCase c) : QValidator(parent), case_(c) {}
    State validate(QString& input, int&) const override {
        if (case_ == TEditCharCase::ecUpperCase) input = input.toUpper();
        if (case_ == TEditCharCase::ecLowerCase) input = input.toLower();
        return Acceptable;
    }

  private:
    TEditCharCase case_;
};

}  // namespace

// --- TLabel ------------------------------------------------------------------------------------

TLabel::TLabel(TComponent* owner)
    : TGraphicControl(owner, new QLabel), label_(static_cast<QLabel*>(widget_.data())) {
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    width_ = 32;
    height_ = 13;
}

void TLabel::ApplyCaption() {
    label_->setText(QString::fromStdString(caption_));
    FitToText();
}

void TLabel::ApplyFont() {
    TControl::ApplyFont();
    FitToText();
}

void TLabel::ApplyPalette() {
    TControl::ApplyPalette();
    // A disabled label (the caption of a locked field) reads as plainly as any other.
    QPalette pal = label_->palette();
    pal.setColor(QPalette::Disabled, QPalette::WindowText,
                 pal.color(QPalette::Active, QPalette::WindowText));
    label_->setPalette(pal);
    label_->setAutoFillBackground(!transparent_ && !parentColor_ && color_ != clBtnFace);
}

void TLabel::FitToText() {
    if (!autoSize_) return;
    QFontMetrics fm(label_->font());
    QSize s = fm.size(0, label_->text());
    SetBounds(left_, top_, s.width(), s.height());
}

void TLabel::SetAutoSize(bool v) {
    autoSize_ = v;
    FitToText();
}

void TLabel::SetAlignment(TAlignment a) {
    Qt::Alignment h = a == TAlignment::taCenter         ? Qt::AlignHCenter
                      : a == TAlignment::taRightJustify ? Qt::AlignRight
                                                        : Qt::AlignLeft;
    label_->setAlignment(h | Qt::AlignTop);
}

void TLabel::SetTransparent(bool v) {
    transparent_ = v;
    ApplyPalette();
}

// --- TCustomEdit -------------------------------------------------------------------------------

TCustomEdit::TCustomEdit(TComponent* owner) : TCustomEdit(owner, new QLineEdit, nullptr) {}

TCustomEdit::TCustomEdit(TComponent* owner, QWidget* container, QLineEdit* edit)
    : TWinControl(owner, container), edit_(edit ? edit : static_cast<QLineEdit*>(container)) {
    tabStop_ = true;
    color_ = clWindow;
    width_ = 121;
    height_ = 21;
    container->setFocusPolicy(Qt::StrongFocus);
    if (edit_ != container) container->setFocusProxy(edit_);
    QObject::connect(edit_, &QLineEdit::textChanged, edit_, [this] { UserEdited(); });
    ApplyPalette();
}

std::string TCustomEdit::Text() const {
    return edit_->text().toStdString();
}

void TCustomEdit::SetText(const std::string& s) {
    QString v = QString::fromStdString(s);
    if (charCase_ == TEditCharCase::ecUpperCase) v = v.toUpper();
    if (charCase_ == TEditCharCase::ecLowerCase) v = v.toLower();
    if (v == edit_->text()) return;
    {
        QSignalBlocker block(edit_);
        if (maxLength_ > 0) edit_->setMaxLength(std::max<int>(maxLength_, v.size()));
        edit_->setText(v);
        edit_->setCursorPosition(0);
    }
    DoChange();
}

void TCustomEdit::UserEdited() {
    FitLimit();
    Guarded([&] { DoChange(); });
}

void TCustomEdit::FitLimit() {
    // A text written from code beyond the limit stays whole; as the user shortens it, the limit
    // comes back down to it.
    if (maxLength_ > 0 && edit_->inputMask().isEmpty())
        edit_->setMaxLength(std::max<int>(maxLength_, edit_->text().size()));
}

void TCustomEdit::DoChange() {
    if (OnChange) OnChange(this);
}

void TCustomEdit::SetMaxLength(int n) {
    maxLength_ = n;
    if (edit_->inputMask().isEmpty())
        edit_->setMaxLength(n > 0 ? std::max<int>(n, edit_->text().size()) : 32767);
}

void TCustomEdit::SetCharCase(TEditCharCase c) {
    charCase_ = c;
    delete edit_->validator();
    edit_->setValidator(c == TEditCharCase::ecNormal ? nullptr : new CaseValidator(edit_, c));
}

void TCustomEdit::SetReadOnly(bool v) {
    edit_->setReadOnly(v);
}

void TCustomEdit::CursorToEnd() {
    edit_->end(false);
}

void TCustomEdit::ApplyPalette() {
    if (!edit_) return;
    TControl::ApplyPalette();
    QPalette pal = edit_->palette();
    const QColor base = ToQColor(color_);
    const QColor text = LegibleOn(ToQColor(font_.Color), base);
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(group, QPalette::Base, base);
        pal.setColor(group, QPalette::Text, text);
    }
    // An edit that is enabled itself shows its own colours even on a disabled parent. One that
    // is disabled itself (a display field, a locked field) takes neither the caret nor typing,
    // shows so on the button face, and draws its text as plainly as an input: never faint.
    const QColor lockedBase = enabled_ ? base : ToQColor(clBtnFace);
    pal.setColor(QPalette::Disabled, QPalette::Base, lockedBase);
    pal.setColor(QPalette::Disabled, QPalette::Text, LegibleOn(ToQColor(font_.Color), lockedBase));
    edit_->setPalette(pal);
}

void TCustomEdit::ApplyFont() {
    TControl::ApplyFont();
    if (edit_ && edit_ != widget_) edit_->setFont(ToQFont(font_));
}

std::string TCustomEdit::ShownHint() const {
    QString tip = edit_->toolTip();
    if (tip.isEmpty()) tip = widget_->toolTip();
    return tip.toStdString();
}

TColor TCustomEdit::ShownFontColor() const {
    const QPalette::ColorGroup group = edit_->isEnabled() ? QPalette::Active : QPalette::Disabled;
    const QColor shown = edit_->palette().color(group, QPalette::Text);
    // The font's colour, when it is drawn in it or in the shade of it that its background needs.
    const QColor font = ToQColor(font_.Color);
    return shown == font || shown == LegibleOn(font, edit_->palette().color(group, QPalette::Base))
               ? font_.Color
               : FromQColor(shown);
}

// --- TMaskEdit ---------------------------------------------------------------------------------

namespace {

// Qt puts the cursor where a masked edit is clicked, even on its blank positions, where typing
// then fills the blanks out of order (a click on the month's blank of "15/__/____" and "112026"
// would give "15/_1/1202"). A click on a blank, or past what the edit holds, puts the cursor on
// the first blank instead, so that what is typed fills the blanks in order; a click on a typed
// character leaves the cursor where it was clicked.
class MaskClickFilter : public QObject {
  public:
    MaskClickFilter(QLineEdit* edit, TMaskEdit& owner) : QObject(edit), owner_(owner) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonRelease) {
            auto* edit = static_cast<QLineEdit*>(o);
            if (!edit->inputMask().isEmpty() && !edit->hasSelectedText()) {
                const int blank = owner_.FirstBlank();
                if (blank >= 0 && owner_.OnBlank(edit->cursorPosition()))
                    edit->setCursorPosition(blank);
            }
        }
        return false;
    }

  private:
    TMaskEdit& owner_;
};

}  // namespace

TMaskEdit::TMaskEdit(TComponent* owner) : TMaskEdit(owner, new QLineEdit, nullptr) {}

TMaskEdit::TMaskEdit(TComponent* owner, QWidget* container, QLineEdit* edit)
    : TCustomEdit(owner, container, edit) {
    edit_->installEventFilter(new MaskClickFilter(edit_, *this));
}

std::string TMaskEdit::ToWidgetMask(const std::string& mask, bool* saveLiterals,
                                    std::string* literals) {
    // Our notation: L/l letter, A/a letter or digit, C/c any character, 0/9 digit (capital or
    // 0: required), # digit or sign, > upper, < lower, <> neither, \ literal next; the second
    // field says whether literals are saved, the third gives the blank.
    QString m = QString::fromStdString(mask);
    QStringList parts = m.split(';');
    QString body = parts.value(0);
    bool save = parts.size() < 2 || parts.value(1) != "0";
    QString blank = parts.size() >= 3 ? parts.value(2) : QStringLiteral("_");
    if (blank.isEmpty()) blank = " ";
    QString out, lits;
    for (int i = 0; i < body.size(); ++i) {
        QChar c = body[i];
        switch (c.unicode()) {
            case 'L':
                out += 'A';
                break;
            case 'l':
                out += 'a';
                break;
            case 'A':
                out += 'N';
                break;
            case 'a':
                out += 'n';
                break;
            case 'C':
                out += 'X';
                break;
            case 'c':
                out += 'x';
                break;
            case '0':
                out += '9';
                break;
            case '9':
                out += '0';
                break;
            case '#':
                out += '#';
                break;
            case '!':
                break;
            case '>':
                if (i + 1 < body.size() && body[i + 1] == '<') {
                    out += '!';
                    ++i;
                } else {
                    out += '>';
                }
                break;
            case '<':
                out += '<';
                break;
            case '\\':
                if (i + 1 < body.size()) {
                    out += '\\';
                    out += body[++i];
                    lits += body[i];
                }
                break;
            default:
                if (QString("AaNnXx90Dd#HhBb><!;[]{}\\").contains(c)) out += '\\';
                out += c;
                lits += c;
        }
    }
    if (saveLiterals) *saveLiterals = save;
    if (literals) *literals = lits.toStdString();
    return (out + ';' + blank[0]).toStdString();
}

void TMaskEdit::SetEditMask(const std::string& mask) {
    editMask_ = mask;
    QSignalBlocker block(edit_);
    edit_->setInputMask(
        mask.empty() ? QString()
                     : QString::fromStdString(ToWidgetMask(mask, &saveLiterals_, &literals_)));
    if (mask.empty()) saveLiterals_ = true;
}

std::string TMaskEdit::Text() const {
    QString t = edit_->text();
    if (!editMask_.empty() && !saveLiterals_) {
        QString lits = QString::fromStdString(literals_);
        QString r;
        for (QChar c : t)
            if (!lits.contains(c)) r += c;
        t = r;
    }
    return t.trimmed().isEmpty() && !editMask_.empty() ? std::string() : t.toStdString();
}

void TMaskEdit::SetText(const std::string& s) {
    if (s == Text()) return;
    // The mask may turn the text into the one already held (upper-casing, refused characters).
    QString before = edit_->text();
    {
        QSignalBlocker block(edit_);
        edit_->setText(QString::fromStdString(s));
        edit_->setCursorPosition(0);
    }
    if (edit_->text() != before) DoChange();
}

bool TMaskEdit::IsLiteral(int pos) const {
    const QString shown = edit_->displayText();
    return pos < shown.size() && QString::fromStdString(literals_).contains(shown[pos]);
}

bool TMaskEdit::IsBlank(int pos) const {
    const QString shown = edit_->displayText();
    const QString blank = edit_->inputMask().section(';', 1).left(1);
    return pos < shown.size() && !IsLiteral(pos) &&
           shown[pos] == (blank.isEmpty() ? QChar(' ') : blank[0]);
}

int TMaskEdit::FirstBlank() const {
    for (int i = 0; i < edit_->displayText().size(); ++i)
        if (IsBlank(i)) return i;
    return -1;
}

bool TMaskEdit::OnBlank(int pos) const {
    // The cursor stands before the position; past the literals that follow it is the position
    // typing would fill.
    while (IsLiteral(pos)) ++pos;
    return pos >= edit_->displayText().size() || IsBlank(pos);
}

void TMaskEdit::CursorToEnd() {
    if (editMask_.empty()) return TCustomEdit::CursorToEnd();
    // The mask shows blanks in the empty positions: the end of what it holds is the position
    // after the last typed character, past the literals that follow it (the mask would pull a
    // cursor put on a literal back onto the character before it).
    const int size = static_cast<int>(edit_->displayText().size());
    int pos = 0;
    for (int i = 0; i < size; ++i)
        if (!IsBlank(i) && !IsLiteral(i)) pos = i + 1;
    while (pos < size && IsLiteral(pos)) ++pos;
    edit_->setCursorPosition(pos);
}

// --- TComboBox ---------------------------------------------------------------------------------

TComboBox::TComboBox(TComponent* owner)
    : TWinControl(owner, new QComboBox), combo_(static_cast<QComboBox*>(widget_.data())) {
    tabStop_ = true;
    color_ = clWindow;
    width_ = 145;
    height_ = 21;
    combo_->setFocusPolicy(Qt::StrongFocus);
    QObject::connect(combo_, qOverload<int>(&QComboBox::activated), combo_, [this](int) {
        Guarded([&] {
            if (OnChange) OnChange(this);
        });
    });
}

void TComboBox::SetItems(const std::vector<std::string>& items) {
    QSignalBlocker block(combo_);
    combo_->clear();
    for (const auto& i : items) combo_->addItem(QString::fromStdString(i));
    combo_->setCurrentIndex(-1);
}

std::vector<std::string> TComboBox::Items() const {
    std::vector<std::string> r;
    for (int i = 0; i < combo_->count(); ++i) r.push_back(combo_->itemText(i).toStdString());
    return r;
}

int TComboBox::ItemIndex() const {
    return combo_->currentIndex();
}

void TComboBox::SetItemIndex(int i) {
    QSignalBlocker block(combo_);
    combo_->setCurrentIndex(i);
}

void TComboBox::SetPlaceholderText(const std::string& text) {
    combo_->setPlaceholderText(QString::fromStdString(text));
}

std::string TComboBox::Text() const {
    return combo_->currentText().toStdString();
}

// --- TGroupBox ---------------------------------------------------------------------------------

TGroupBox::TGroupBox(TComponent* owner) : TWinControl(owner, new QGroupBox) {
    widget_->setFocusPolicy(Qt::NoFocus);
    width_ = 185;
    height_ = 105;
}

// The frame takes two pixels at each side and the caption's line at the top.
QRect TGroupBox::ClientRect() const {
    return QRect(2, 15, std::max(0, width_ - 4), std::max(0, height_ - 17));
}

void TGroupBox::ApplyCaption() {
    static_cast<QGroupBox*>(widget_.data())->setTitle(QString::fromStdString(caption_));
}

// --- TButton -----------------------------------------------------------------------------------

TButton::TButton(TComponent* owner)
    : TWinControl(owner, new QPushButton), button_(static_cast<QPushButton*>(widget_.data())) {
    tabStop_ = true;
    width_ = 75;
    height_ = 25;
    button_->setFocusPolicy(Qt::StrongFocus);
    // Enter on the focused button presses it, as Space does (outside a dialog, auto-default
    // means only that).
    button_->setAutoDefault(true);
    QObject::connect(button_, &QPushButton::clicked, button_,
                     [this] { Guarded([&] { DoClick(); }); });
}

void TButton::Click() {
    DoClick();
}

void TButton::ApplyCaption() {
    button_->setText(QString::fromStdString(caption_));
}

// --- registration ------------------------------------------------------------------------------

void RegisterStdControlClasses() {
    using namespace prop;
    auto& r = TClassRegistry::Instance();
    r.Register(
        "TLabel", "TControl", [](TComponent* o) { return new TLabel(o); },
        [](TPropertyTable& t) {
            Bool<TLabel>(t, "AutoSize", [](TLabel& l, bool v) { l.SetAutoSize(v); });
            Bool<TLabel>(t, "Transparent", [](TLabel& l, bool v) { l.SetTransparent(v); });
            Enum<TLabel, TAlignment>(t, "Alignment",
                                     {{"taLeftJustify", TAlignment::taLeftJustify},
                                      {"taRightJustify", TAlignment::taRightJustify},
                                      {"taCenter", TAlignment::taCenter}},
                                     [](TLabel& l, TAlignment a) { l.SetAlignment(a); });
        });
    auto editProps = [](TPropertyTable& t) {
        Str<TCustomEdit>(t, "Text", &TCustomEdit::Text,
                         [](TCustomEdit& e, const std::string& v) { e.SetText(v); });
        Int<TCustomEdit>(t, "MaxLength", &TCustomEdit::MaxLength,
                         [](TCustomEdit& e, int v) { e.SetMaxLength(v); });
        ReadOnly<TCustomEdit>(t, "Hint", &TCustomEdit::ShownHint);
        ReadOnly<TCustomEdit>(t, "Font.Color", [](const TCustomEdit& e) {
            return ColorToString(e.ShownFontColor());
        });
        Bool<TCustomEdit>(t, "ReadOnly", [](TCustomEdit& e, bool v) { e.SetReadOnly(v); });
        Enum<TCustomEdit, TEditCharCase>(t, "CharCase",
                                         {{"ecNormal", TEditCharCase::ecNormal},
                                          {"ecUpperCase", TEditCharCase::ecUpperCase},
                                          {"ecLowerCase", TEditCharCase::ecLowerCase}},
                                         [](TCustomEdit& e, TEditCharCase c) { e.SetCharCase(c); });
        Event<TCustomEdit, void(TObject*)>(
            t, "OnChange", [](TCustomEdit& e, TNotifyEvent h) { e.OnChange = std::move(h); });
    };
    r.Register("TCustomEdit", "TWinControl", nullptr, editProps);
    r.Register(
        "TEdit", "TCustomEdit", [](TComponent* o) { return new TEdit(o); }, nullptr);
    r.Register(
        "TMaskEdit", "TCustomEdit", [](TComponent* o) { return new TMaskEdit(o); },
        [](TPropertyTable& t) {
            Str<TMaskEdit>(t, "EditMask",
                           [](TMaskEdit& e, const std::string& v) { e.SetEditMask(v); });
        });
    r.Register(
        "TComboBox", "TWinControl", [](TComponent* o) { return new TComboBox(o); },
        [](TPropertyTable& t) {
            Strings<TComboBox>(
                t, "Items", [](TComboBox& c, const std::vector<std::string>& v) { c.SetItems(v); });
            Int<TComboBox>(t, "ItemIndex", &TComboBox::ItemIndex,
                           [](TComboBox& c, int v) { c.SetItemIndex(v); });
            ReadOnly<TComboBox>(t, "Text", &TComboBox::Text);
            Ignored(t, "Style", FormValue::Kind::Identifier);
            Event<TComboBox, void(TObject*)>(
                t, "OnChange", [](TComboBox& c, TNotifyEvent h) { c.OnChange = std::move(h); });
        });
    r.Register(
        "TGroupBox", "TWinControl", [](TComponent* o) { return new TGroupBox(o); }, nullptr);
    r.Register(
        "TButton", "TWinControl", [](TComponent* o) { return new TButton(o); }, nullptr);
}

}  // namespace host
