#include "DateEditPlus.h"

#include <QCalendarWidget>
#include <QCoreApplication>
#include <QDate>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QShortcut>
#include <QTextCharFormat>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Glyphs.h"
#include "HostRoutines.h"
#include "host/controls/Contrast.h"
#include "host/controls/Keys.h"
#include "host/data/DateTimeText.h"
#include "host/runtime/ClassRegistry.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/Guard.h"
#include "wire/OleDate.h"

namespace host {

TDateEditPlus::Parts TDateEditPlus::MakeParts() {
    Parts p;
    p.box = new QWidget;
    auto* layout = new QHBoxLayout(p.box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    p.edit = new QLineEdit(p.box);
    p.button = new QToolButton(p.box);
    p.button->setFocusPolicy(Qt::NoFocus);
    p.button->setFixedWidth(20);
    p.button->setIconSize(QSize(16, 16));
    p.button->setToolTip(QStringLiteral("Calendário (F4)"));
    layout->addWidget(p.edit, 1);
    layout->addWidget(p.button);
    return p;
}

TDateEditPlus::TDateEditPlus(TComponent* owner) : TDateEditPlus(owner, MakeParts()) {}

TDateEditPlus::TDateEditPlus(TComponent* owner, Parts parts)
    : TMaskEdit(owner, parts.box, parts.edit), button_(parts.button) {
    width_ = 97;
    height_ = 21;
    SetEditMask("!99/99/9999;1;_");
    SetButtonBitmap("glyphCalendario");
    QObject::connect(button_, &QToolButton::clicked, button_,
                     [this] { Guarded([&] { OpenCalendar(); }); });
    // F4 or Alt+Down opens the calendar from the keyboard, as they open a field's lookup list.
    auto* keys = new DropDownKeys([this] { OpenCalendar(); },
                                  [this] { return edit_->isEnabled() && !edit_->isReadOnly(); });
    keys->setParent(edit_);
    keys->Watch(edit_);
    ShowDateState();
}

void TDateEditPlus::SetButtonBitmap(const std::string& glyph) {
    button_->setIcon(BuiltInGlyph(glyph));
}

void TDateEditPlus::SetFont(const TFont& f) {
    TMaskEdit::SetFont(f);
    ShowDateState();
}

std::string TDateEditPlus::Text() const {
    std::string t = TMaskEdit::Text();
    for (char c : t)
        if (c >= '0' && c <= '9') return t;
    return {};
}

namespace {

// Day, month and year of a text d/m/y: one or two digits for the day and the month (as the mask
// leaves them when a separator is typed after one digit: "1_/11/2026"), yearDigits for the year.
// Nothing when the text has another shape; a date that may not exist (31/02/2026) when it has it.
std::optional<QDate> CalendarDate(const std::string& text, int yearDigits, int century = 0) {
    static const QRegularExpression four(QStringLiteral("^(\\d{1,2})/(\\d{1,2})/(\\d{4})$"));
    static const QRegularExpression two(QStringLiteral("^(\\d{1,2})/(\\d{1,2})/(\\d{2})$"));
    const QRegularExpressionMatch m =
        (yearDigits == 4 ? four : two).match(QString::fromStdString(text).trimmed());
    if (!m.hasMatch()) return std::nullopt;
    return QDate(century + m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
}

}  // namespace

std::optional<TDateTime> TDateEditPlus::ParseDate(const std::string& text) {
    const std::optional<QDate> d = CalendarDate(text, 4);
    if (!d || !d->isValid()) return std::nullopt;
    const TDateTime ole = FromQDate(*d);
    if (!wire::oleDateInRange(ole)) return std::nullopt;
    return ole;
}

TDateTime TDateEditPlus::GetDate() const {
    return date_.value_or(0);
}

void TDateEditPlus::SetDate(TDateTime d) {
    SetText(ToQDate(d).toString("dd/MM/yyyy").toStdString());
}

void TDateEditPlus::DoChange() {
    TCustomEdit::DoChange();
    std::optional<TDateTime> now = ParseDate(Text());
    ShowDateState();
    if (now == date_) return;
    date_ = now;
    if (OnDateChange) OnDateChange(this);
}

void TDateEditPlus::ShowDateState() {
    std::optional<TDateTime> d = ParseDate(Text());
    QPalette pal = edit_->palette();
    const QColor text = LegibleOn(ToQColor(d ? ValidDateColor : font_.Color), ToQColor(color_));
    for (auto g : {QPalette::Active, QPalette::Inactive}) pal.setColor(g, QPalette::Text, text);
    edit_->setPalette(pal);
    std::string hint;
    if (d && NomeSemana.size() == 7) {
        int dow = ToQDate(*d).dayOfWeek() % 7;  // Sunday is 0
        hint = NomeSemana[static_cast<std::size_t>(dow)];
    }
    edit_->setToolTip(QString::fromStdString(hint));
}

void TDateEditPlus::CheckValidDate() {
    const std::string t = Text();
    if (t.empty()) return;
    // A date with a one-digit day or month is written out whole: 1/11/2026 is 01/11/2026. A year
    // typed with two digits is this century's: 30/11/26 is 30/11/2026.
    if (std::optional<TDateTime> d = ParseDate(t)) {
        SetDate(*d);
        return;
    }
    const std::optional<QDate> shortYear = CalendarDate(t, 2, 2000);
    if (shortYear && shortYear->isValid()) {
        SetDate(FromQDate(*shortYear));
        return;
    }
    const std::optional<QDate> whole = CalendarDate(t, 4);
    const bool complete = whole.has_value();
    const bool outside = complete && whole->isValid();
    // Quoted as the person sees it, blanks of the mask included: "15/__/____".
    const std::string shown = edit_->displayText().toStdString();
    SetText("");
    SetFocus();
    if (outside)
        MensErro("Data fora do intervalo aceito: " + shown + ". Informe uma data de " +
                     std::string(wire::kOleDateRangeText) + ".",
                 true);
    if (complete)
        MensErro("Data inválida: " + shown +
                     " não existe no calendário. Informe a data no formato dd/mm/aaaa.",
                 true);
    MensErro(
        "Data incompleta: " + shown + ". Informe dia, mês e ano com quatro dígitos (dd/mm/aaaa).",
        true);
}

void TDateEditPlus::OpenCalendar() {
    QWidget popup(widget_, Qt::Popup);
    auto* layout = new QVBoxLayout(&popup);
    layout->setContentsMargins(1, 1, 1, 1);
    auto* cal = new QCalendarWidget(&popup);
    cal->setLocale(QLocale(QLocale::Portuguese, QLocale::Brazil));
    // Named after the field it fills: "Calendário: Data Inicial".
    const QString field = edit_->accessibleName();
    popup.setAccessibleName(QStringLiteral("Calendário") + (field.isEmpty() ? "" : ": " + field));
    cal->setAccessibleName(popup.accessibleName());
    // Qt leaves the month's arrows and the days unnamed.
    const std::pair<const char*, const char*> parts[] = {
        {"qt_calendar_prevmonth", "Mês anterior"},
        {"qt_calendar_nextmonth", "Próximo mês"},
        {"qt_calendar_calendarview", "Dias do mês"},
        {"qt_calendar_yearedit", "Ano"}};
    for (const auto& [object, name] : parts)
        if (auto* w = cal->findChild<QWidget*>(QString::fromLatin1(object)))
            w->setAccessibleName(QString::fromUtf8(name));
    cal->setFirstDayOfWeek(Qt::Sunday);
    cal->setGridVisible(true);
    // The weekend's red, in a shade legible on the days' background and on the weekdays' heading.
    for (Qt::DayOfWeek day : {Qt::Saturday, Qt::Sunday}) {
        QTextCharFormat weekend = cal->weekdayTextFormat(day);
        weekend.setForeground(
            LegibleOn(weekend.foreground().color(), cal->palette().color(QPalette::Window)));
        cal->setWeekdayTextFormat(day, weekend);
    }
    cal->setDateRange(ToQDate(wire::kMinOleDate), ToQDate(wire::kMaxOleDateExclusive - 1));
    if (date_) cal->setSelectedDate(ToQDate(*date_));
    layout->addWidget(cal);
    bool picked = false;
    QObject::connect(cal, &QCalendarWidget::activated, &popup, [&](QDate) {
        picked = true;
        popup.close();
    });
    QObject::connect(cal, &QCalendarWidget::clicked, &popup, [&](QDate) {
        picked = true;
        popup.close();
    });
    // Escape closes it, leaving the field as it was.
    QShortcut cancel(QKeySequence::Cancel, &popup, &popup, &QWidget::close);
    // Below the field, within the screen: against its right edge the calendar moves left, at its
    // foot it opens above the field.
    popup.adjustSize();
    QPoint at = widget_->mapToGlobal(QPoint(0, widget_->height()));
    if (const QScreen* screen = widget_->screen()) {
        const QRect room = screen->availableGeometry();
        at.setX(std::max(room.left(), std::min(at.x(), room.right() + 1 - popup.width())));
        if (at.y() + popup.height() > room.bottom() + 1)
            at.setY(std::max(room.top(), widget_->mapToGlobal(QPoint(0, 0)).y() - popup.height()));
    }
    popup.move(at);
    popup.show();
    cal->setFocus();
    while (popup.isVisible()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // However it closed (a pick, Escape, a click elsewhere), the keys are the field's again; with
    // no window manager nothing else hands the activation back to the field's window.
    if (edit_->isVisible()) {
        edit_->window()->activateWindow();
        edit_->setFocus(Qt::PopupFocusReason);
    }
    if (picked) SetDate(FromQDate(cal->selectedDate()));
}

void RegisterDateEditPlusClass() {
    using namespace prop;
    TClassRegistry::Instance().Register(
        "TDateEditPlus", "TMaskEdit", [](TComponent* o) { return new TDateEditPlus(o); },
        [](TPropertyTable& t) {
            Strings<TDateEditPlus>(
                t, "NomeSemana",
                [](TDateEditPlus& d, const std::vector<std::string>& v) { d.NomeSemana = v; });
            Color<TDateEditPlus>(t, "ValidDateColor",
                                 [](TDateEditPlus& d, TColor c) { d.ValidDateColor = c; });
            Bool<TDateEditPlus>(t, "SaveTime", [](TDateEditPlus& d, bool v) { d.SaveTime = v; });
            t.Add("ButtonBitmap", [](TComponent& c, const FormValue& v, TFormReaderContext& ctx) {
                if (v.kind != FormValue::Kind::Identifier || BuiltInGlyph(v.text).isNull())
                    ctx.Fail(v, "expected a built-in glyph: glyphCalendario or glyphPesquisa");
                Target<TDateEditPlus>(c).SetButtonBitmap(v.text);
            });
            Event<TDateEditPlus, void(TObject*)>(
                t, "OnDateChange",
                [](TDateEditPlus& d, TNotifyEvent h) { d.OnDateChange = std::move(h); });
        });
}

}  // namespace host
