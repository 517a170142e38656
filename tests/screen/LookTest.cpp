// What the screen looks like and says, measured on what is drawn: every text against its
// background (locked user or not), the focus ring's width and contrast, and what Qt's
// accessibility (AT-SPI on Linux) tells a screen reader about the screen and the host's windows.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "Support.h"
#include "host/app/Application.h"
#include "host/app/FocusStyle.h"
#include "host/app/ModuleLoader.h"
#include "host/app/QtDialogs.h"
#include "host/app/SignInDialog.h"
#include "host/controls/Contrast.h"
#include "host/controls/Focus.h"
#include "host/controls/StdCtrls.h"
#include "host/lib/DateEditPlus.h"
#include "host/report/DadosGerRel.h"
#include "host/report/ReportPreview.h"
#include "host/report/Statement.h"
#include "host/runtime/DialogService.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/Settings.h"

namespace screentest {
namespace {

// The assertion returns from this helper alone, so a caller that needs the file has to check
// HasFatalFailure() itself. The QFile closes as it goes out of scope, which flushes the text
// before anyone reads the path.
void WriteText(const QString& path, const std::string& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text.data(), static_cast<qint64>(text.size()));
}

// Runs f on the next window that opens modal, or as a popup, once it shows.
[[nodiscard]] std::unique_ptr<QTimer> OnNextWindow(std::function<void(QWidget*)> f) {
    // Polling with a timer is what gets code to run while a modal window blocks its caller: the
    // window's own event loop keeps firing timeouts. The caller must hold the returned pointer
    // until then, since destroying the timer ends the watch. If no window shows up, f simply does
    // not run, so callers record that it did.
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(5);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [t = timer.get(), f] {
        QWidget* w = QApplication::activePopupWidget();
        if (!w) w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) return;
        // Stopped before f runs, because f may itself spin the event loop, and another timeout
        // would then call it again on the same window.
        t->stop();
        f(w);
    });
    timer->start();
    return timer;
}

// inherits() compares the class name kept in the meta-object, so the class's header is not needed
// here. Null when no such window exists.
QWidget* MainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("host::MainWindow")) return w;
    return nullptr;
}

// Fixture of the tests here. What is costly is made once per suite; the settings file and the
// screen are made anew by each OpenScreen call, because the locked flag is read from those
// settings. Tests of dialogs that need no screen do not call OpenScreen.
class LookTest : public ScreenSuite {
  protected:
    static void SetUpTestSuite() {
        MakeSuite();
        // A fatal failure inside MakeSuite returns from MakeSuite only; without this check the
        // lines below would go on to use a directory that may not be there.
        if (HasFatalFailure()) return;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "look-admin");
            db.setDatabaseName(dir_->filePath("fixture.db"));
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            // A plain CREATE TABLE, so it fails if the fixture database already has a FILIAL
            // table. The row's code 0001 is the branch that OpenScreen writes into the settings.
            ASSERT_TRUE(
                q.exec("CREATE TABLE FILIAL (CDFILIAL VARCHAR(4) NOT NULL PRIMARY KEY, "
                       "NMFILIAL VARCHAR(30))"));
            ASSERT_TRUE(q.exec("INSERT INTO FILIAL VALUES ('0001', 'Guarulhos')"));
        }
        // Done only after the block above has ended: Qt wants no QSqlDatabase or QSqlQuery still
        // using a connection when it is removed, and db and q are destroyed at that brace.
        QSqlDatabase::removeDatabase("look-admin");
        QDir(dir_->path()).mkdir("reports");
        // The title given here is the text the accessibility test later expects cbbReportNames to
        // speak, so the two must change together.
        WriteText(dir_->filePath("reports/espelho.report.json"),
                  R"({"title": "Espelho do Delivery", "code": "Ate013", "screens": ["ATE01300"],
                      "query": ["SELECT CDFILIAL FROM FILIAL"]})");
    }
    // Opens the screen for a user whose branch is locked, or not.
    void OpenScreen(bool locked) {
        host::SetDialogService(dialogs_);
        const QString settings = dir_->filePath("settings.ini");
        WriteText(
            settings,
            std::string("[user]\nbranch=0001\nlocked=") + (locked ? "true" : "false") +
                "\n\n[server]\nhost=127.0.0.1\nport=" + std::to_string(server_->Port()) +
                "\ntimeout=10\n\n[database]\nurl=" + dir_->filePath("fixture.db").toStdString() +
                "\n\n[reports]\ndir=" + dir_->filePath("reports").toStdString() +
                "\n\n[modules]\ndir=" DELIVERY_LIB_DIR "\n");
        // The file is written in full before the settings are pointed at it, and both happen
        // before the screen opens, so that the screen starts with this branch and this lock.
        host::TSettings::SetFile(settings.toStdString());
        // A window closed before (no window manager here) may have left no window active.
        if (QWidget* main = MainWindow()) main->activateWindow();
        // The qualification is needed: inside the class, the plain name finds this member, which
        // takes a bool, and hides the free function.
        form_ = screentest::OpenScreen();
        ASSERT_NE(form_, nullptr);
    }

    void TearDown() override {
        // form_ is null when opening failed, and the tests that open no screen have nothing to
        // close either.
        if (form_) form_->Close();
        QCoreApplication::processEvents();
        // processEvents() does not carry out deleteLater() requests when no event loop is running,
        // so they are delivered by hand; otherwise widgets of this test could live on into the
        // next one. The dialog service is put back last because a test may have installed another.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        host::SetDialogService(dialogs_);
    }
};

// --- contrast --------------------------------------------------------------------------------

// A text as drawn: its background is the colour most of the area has, its colour the pixel
// that stands out most from it (the core of a stroke, where anti-aliasing leaves the colour
// whole).
struct Measured {
    QColor background, text;
    // Stays 0 only if no pixel was measured. An area of one single colour gives the ratio of that
    // colour to itself, the lowest there is, so text that was not drawn fails the threshold and
    // does not pass unnoticed.
    double ratio = 0;
};

// Two passes over a colour histogram: the first finds the background, the second compares each
// colour with it, which needs the background settled. The area is in image pixels and must lie
// inside the image; callers pass widget coordinates, which agree with it at a device pixel ratio
// of 1.
Measured MeasureText(const QImage& image, const QRect& area) {
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
    Measured m;
    int most = 0;
    // For 900 white, 80 black and 20 grey pixels, white becomes the background and then black,
    // further from it than grey, the text. On a tie in the count the lower QRgb value wins, as the
    // map is ordered and the comparison strict.
    for (const auto& [rgb, n] : counts)
        if (n > most) most = n, m.background = QColor(rgb);
    for (const auto& [rgb, n] : counts) {
        const double r = host::ContrastRatio(QColor(rgb), m.background);
        if (r > m.ratio) m.ratio = r, m.text = QColor(rgb);
    }
    return m;
}

// The part of a control where its text is drawn: inside an edit's or a button's frame.
QRect TextArea(QWidget* w) {
    // Three pixels are cut from each side, so a 100 by 20 edit is measured over 94 by 14. A dark
    // frame left in the area could stand out more than the text and be taken for it.
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPushButton*>(w) || qobject_cast<QComboBox*>(w))
        return w->rect().adjusted(3, 3, -3, -3);
    return w->rect();
}

struct Situation {
    const char* name;
    host::TColor color;
};
struct LookCase {
    bool locked;
    Situation situation;
};
// GoogleTest finds this function by argument-dependent lookup, so it must stay in LookCase's
// namespace. Without it a failing case would be printed as raw bytes.
void PrintTo(const LookCase& c, std::ostream* os) {
    *os << (c.locked ? "locked, " : "free, ") << c.situation.name;
}

class TextContrast : public LookTest, public ::testing::WithParamInterface<LookCase> {};

// Every text of the screen, filled in as a person sees it after confirming a delivery, reaches
// 4.5:1 on its background; the locked branch's code and label too.
TEST_P(TextContrast, EveryTextReachesFourAndAHalfToOne) {
    const LookCase& c = GetParam();
    OpenScreen(c.locked);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Get<host::TMaskEdit>("medFilial")->Enabled(), !c.locked);
    Get<host::TDateEditPlus>("depDataIni")->SetDate(46327);
    Get<host::TDateEditPlus>("depDataFin")->SetDate(46356);
    Get<host::TEdit>("edtSgCia")->SetText("NORDE");
    Get<host::TEdit>("edtNmCia")->SetText("Nordeste Aviação Comercial");
    // As a confirmed delivery shows (a new number clears the two others first).
    Get<host::TEdit>("edtNrDelivery")->SetText("1009295");
    Get<host::TEdit>("edtSitDel")->SetText(c.situation.name);
    Get<host::TEdit>("edtDsDelivery")->SetText("Nordeste Aviação Comercial d - Vôo 217");
    // The situation's colour is set on these three fields alone; the other texts are measured in
    // the colours the screen gives them.
    for (const char* name : {"edtSitDel", "edtNrDelivery", "edtDsDelivery"})
        Get<host::TEdit>(name)->SetFontColor(c.situation.color);
    QCoreApplication::processEvents();
    int measured = 0;
    for (host::TComponent* comp : form_->Components()) {
        auto* control = dynamic_cast<host::TControl*>(comp);
        if (!control || !control->Widget() || !control->Widget()->isVisible()) continue;
        QWidget* w = control->Widget();
        // The control's widget can be a box that holds the line edit and a button. Measuring the
        // line edit alone keeps the button's drawing from being taken for text.
        if (auto* e = dynamic_cast<host::TCustomEdit*>(control)) w = e->LineEdit();
        const bool hasText =
            dynamic_cast<host::TLabel*>(control) || dynamic_cast<host::TButton*>(control) ||
            dynamic_cast<host::TComboBox*>(control) || dynamic_cast<host::TCustomEdit*>(control);
        const std::string text = control->Caption();
        // An empty caption or a single space draws nothing, so it would measure as background on
        // background and fail for no reason.
        if (!hasText || text.empty() || text == " ") continue;
        // The grab starts at the widget's own top left corner, so the rectangle from TextArea, in
        // widget coordinates, fits the image without any shift.
        const QImage image = w->grab().toImage();
        const Measured m = MeasureText(image, TextArea(w));
        std::printf("contrast %-14s %-28s %5.2f:1 (%s on %s)\n", comp->Name().c_str(),
                    ("\"" + text.substr(0, 24) + "\"").c_str(), m.ratio,
                    m.text.name().toStdString().c_str(), m.background.name().toStdString().c_str());
        EXPECT_GE(m.ratio, host::kTextContrast)
            << comp->Name() << " \"" << text << "\": " << m.text.name().toStdString() << " on "
            << m.background.name().toStdString();
        ++measured;
    }
    // Guards the loop itself: were the controls hidden or their texts empty, it would skip them
    // all and pass without having checked anything.
    EXPECT_GE(measured, 20);
}

// The last argument builds each case's suffix: LockedNf, FreeNf, LockedFt and LockedCa. GoogleTest
// requires these to be unique and made of letters and digits, so a new case must not repeat both
// the lock and the name of another.
INSTANTIATE_TEST_SUITE_P(
    Screens, TextContrast,
    ::testing::Values(LookCase{true, {"Nf", host::clBlue}}, LookCase{false, {"Nf", host::clBlue}},
                      LookCase{true, {"Ft", host::clMaroon}}, LookCase{true, {"Ca", host::clRed}}),
    [](const ::testing::TestParamInfo<LookCase>& i) {
        return std::string(i.param.locked ? "Locked" : "Free") + i.param.situation.name;
    });

// A locked field looks locked without going faint: no caret, not editable, drawn on the button
// face with its text in full.
TEST_F(LookTest, ALockedFieldTakesNoFocusNorTypingAndIsNotFaint) {
    OpenScreen(true);
    ASSERT_FALSE(HasFatalFailure());
    auto* filial = Get<host::TMaskEdit>("medFilial");
    EXPECT_FALSE(filial->CanFocus());
    EXPECT_FALSE(filial->LineEdit()->isEnabled());
    // Focus is requested in spite of CanFocus() being false, to show that asking directly does not
    // get round the lock.
    filial->SetFocus();
    EXPECT_NE(host::FocusedControl(), filial);
    const QPalette pal = filial->LineEdit()->palette();
    // The Disabled group is the one read because Qt draws a disabled line edit with it; the Active
    // colours would say nothing about what the user sees.
    EXPECT_EQ(pal.color(QPalette::Disabled, QPalette::Base),
              host::TControl::ToQColor(host::clBtnFace));
    // Stricter than the 4.5:1 asked of texts in general, so that greying the text to mark the lock
    // is caught here.
    EXPECT_GE(host::ContrastRatio(pal.color(QPalette::Disabled, QPalette::Text),
                                  pal.color(QPalette::Disabled, QPalette::Base)),
              7.0);
}

// --- the focus ring ----------------------------------------------------------------------------

struct Ring {
    int width = 0;  // pixels of the ring, counted outward
    QColor color, inside, outside;
};

// The ring at the middle of one side of the widget's place: within a few pixels outward from the
// widget's edge, the run of pixels that stands out most from the background further out; and
// the colours beside it on both sides.
Ring RingAt(const QImage& image, const QColor& background, QPoint edge, QPoint step) {
    // The furthest offset searched is gap plus width, one pixel past where the ring should end.
    // With a gap of 1 and a width of 2, for instance, offsets 0 to 3 would be tried, 0 being the
    // first pixel outside the widget.
    const int reach = host::kFocusGap + host::kFocusWidth + 1;
    int best = -1;
    double bestRatio = 0;
    for (int d = 0; d < reach; ++d) {
        const double r = host::ContrastRatio(QColor(image.pixel(edge + step * d)), background);
        // The strict comparison keeps the innermost pixel among equals; the two loops below then
        // widen from it in both directions.
        if (r > bestRatio) bestRatio = r, best = d;
    }
    Ring r;
    if (best < 0) return r;
    r.color = QColor(image.pixel(edge + step * best));
    int first = best, last = best;
    while (first > 0 && QColor(image.pixel(edge + step * (first - 1))) == r.color) --first;
    while (last < reach && QColor(image.pixel(edge + step * (last + 1))) == r.color) ++last;
    // Say offsets 0 to 3 read background, ring, ring, background: best is 1, first stays 1, last
    // moves to 2, and the width is 2. Only pixels of exactly the same colour count, so a blended
    // edge does not widen the ring.
    r.width = last - first + 1;
    // When the ring touches the widget, first is 0 and this reads offset -1, the widget's own
    // outermost pixel, which is then the colour on the inner side.
    r.inside = QColor(image.pixel(edge + step * (first - 1)));
    r.outside = QColor(image.pixel(edge + step * (last + 1)));
    return r;
}

TEST_F(LookTest, TheFocusRingIsTwoPixelsWideAndStandsOutThreeToOneFromBothSides) {
    OpenScreen(false);
    ASSERT_FALSE(HasFatalFailure());
    for (const char* name : {"depDataIni", "medFilial", "edtSgCia", "edtNrDelivery",
                             "cbbReportNames", "btnVisualizar", "btnSalvar"}) {
        auto* c = Get<host::TWinControl>(name);
        c->SetFocus();
        // Focus can depend on the window becoming active, which arrives as an event, so the test
        // waits for it before drawing; an image taken too early would have no ring.
        ASSERT_TRUE(QTest::qWaitFor([&] { return c->Focused(); })) << name;
        QWidget* focused = QApplication::focusWidget();
        QWidget* window = focused->window();
        window->repaint();
        // The whole window is grabbed because the ring lies outside the focused widget, where a
        // grab of that widget alone would not reach.
        const QImage image = window->grab().toImage();
        // The ring goes around the field a person sees: a date's box, its button included.
        QWidget* around =
            focused->parentWidget() && focused->parentWidget()->focusProxy() == focused
                ? focused->parentWidget()
                : focused;
        // Put into window coordinates to match the grabbed image. QRect's right() and bottom() are
        // the last pixels inside: with left 10 and width 50, right() is 59, and the first pixel
        // outside is 60, hence the +1 below.
        const QRect at(around->mapTo(window, QPoint(0, 0)), around->size());
        const QColor background = window->palette().color(QPalette::Window);
        const struct {
            const char* side;
            QPoint edge, step;
        } sides[] = {{"top", QPoint(at.center().x(), at.top() - 1), QPoint(0, -1)},
                     {"bottom", QPoint(at.center().x(), at.bottom() + 1), QPoint(0, 1)},
                     {"left", QPoint(at.left() - 1, at.center().y()), QPoint(-1, 0)},
                     {"right", QPoint(at.right() + 1, at.center().y()), QPoint(1, 0)}};
        for (const auto& s : sides) {
            const Ring r = RingAt(image, background, s.edge, s.step);
            const double in = host::ContrastRatio(r.color, r.inside);
            const double out = host::ContrastRatio(r.color, r.outside);
            std::printf("focus %-14s %-6s %d px %s: %5.2f:1 inside (%s), %5.2f:1 outside (%s)\n",
                        name, s.side, r.width, r.color.name().toStdString().c_str(), in,
                        r.inside.name().toStdString().c_str(), out,
                        r.outside.name().toStdString().c_str());
            EXPECT_GE(r.width, 2) << name << " " << s.side;
            EXPECT_GE(in, 3.0) << name << " " << s.side;
            EXPECT_GE(out, 3.0) << name << " " << s.side;
        }
    }
}

// --- accessibility -----------------------------------------------------------------------------

struct Node {
    QAccessible::Role role;
    std::string name;
    // Null for nodes that have no QObject of their own. It is not owned, and is good only while
    // the window that was walked lives; the name is a copy and outlasts it.
    QObject* object;
};

// Every visible node under a window, as a screen reader walks it.
void Walk(QAccessibleInterface* i, std::vector<Node>& out, int depth = 0) {
    // An invisible node ends its whole branch, children included. The depth limit keeps a tree
    // that refers back to itself from recursing without end.
    if (!i || depth > 40 || i->state().invisible) return;
    // Added before its children, so the first entry of the list is the window itself; the calendar
    // test relies on that order.
    out.push_back({i->role(), i->text(QAccessible::Name).toStdString(), i->object()});
    for (int k = 0; k < i->childCount(); ++k) Walk(i->child(k), out, depth + 1);
}

std::vector<Node> WalkWindow(QWidget* window) {
    std::vector<Node> nodes;
    Walk(QAccessible::queryAccessibleInterface(window), nodes);
    return nodes;
}

// The roles of what a person reads or works: each must say what it is.
bool MustHaveAName(QAccessible::Role r) {
    switch (r) {
        case QAccessible::EditableText:
        case QAccessible::PushButton:
        case QAccessible::ButtonMenu:
        case QAccessible::ButtonDropDown:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::ComboBox:
        case QAccessible::List:
        case QAccessible::Table:
        case QAccessible::SpinBox:
        case QAccessible::Dialog:
        case QAccessible::AlertMessage:
        case QAccessible::ColumnHeader:
        case QAccessible::ListItem:
            return true;
        // Roles outside the list, StaticText among them, may go unnamed without failing.
        default:
            return false;
    }
}

// Every field, button, list and label of a window names itself; returns what was walked.
std::vector<Node> ExpectEveryControlNamed(QWidget* window, const std::string& what) {
    // EXPECT is used throughout since GoogleTest's ASSERT macros need a function returning void.
    // The nodes are handed back so that callers can look up single controls without walking the
    // window again.
    std::vector<Node> nodes = WalkWindow(window);
    int controls = 0;
    for (const Node& n : nodes) {
        if (!MustHaveAName(n.role)) continue;
        ++controls;
        EXPECT_FALSE(n.name.empty())
            << what << ": a " << QAccessible::staticMetaObject.className() << " role "
            << static_cast<int>(n.role) << " without a name ("
            << (n.object ? n.object->metaObject()->className() : "?") << " "
            << (n.object ? n.object->objectName().toStdString() : "") << ")";
    }
    // A window without any node of the listed roles fails here, where the loop alone would have
    // passed.
    EXPECT_GT(controls, 0) << what;
    return nodes;
}

// The result points into the vector, which must stay alive and unchanged while it is used. A null
// o would match the first node that has no object, so pass a real one.
const Node* NodeOf(const std::vector<Node>& nodes, const QObject* o) {
    for (const Node& n : nodes)
        if (n.object == o) return &n;
    return nullptr;
}

// One expected row: the component's name on the form, then the role and the name its accessible
// node should give.
struct Named {
    const char* control;
    QAccessible::Role role;
    const char* name;
};

TEST_F(LookTest, TheScreensControlsSayTheirRoleAndTheirLabelsText) {
    OpenScreen(false);
    ASSERT_FALSE(HasFatalFailure());
    // window() climbs to the top-level window, so whatever surrounds the form there is walked and
    // must be named as well.
    QWidget* window = form_->Window()->window();
    const std::vector<Node> nodes = ExpectEveryControlNamed(window, "the screen");
    const Named expected[] = {
        {"depDataIni", QAccessible::EditableText, "Data Inicial"},
        {"depDataFin", QAccessible::EditableText, "Data Final"},
        {"medFilial", QAccessible::EditableText, "Filial"},
        {"edtNmFilial", QAccessible::EditableText, "Filial (somente exibição)"},
        {"edtSgCia", QAccessible::EditableText, "Companhia"},
        {"edtNmCia", QAccessible::EditableText, "Companhia (somente exibição)"},
        {"edtNrDelivery", QAccessible::EditableText, "Delivery"},
        // A combo box speaks its value as its name on Linux; its label comes by relation.
        {"cbbReportNames", QAccessible::ComboBox, "Espelho do Delivery"},
        {"btnVisualizar", QAccessible::PushButton, "Visualizar"},
        {"btnSalvar", QAccessible::PushButton, "Salvar..."},
        {"btnFilial", QAccessible::PushButton, "Pesquisar: Filial"},
        {"btpCompanhia", QAccessible::PushButton, "Pesquisar: Companhia"},
        {"btpDelivery", QAccessible::PushButton, "Pesquisar: Delivery"},
        {"Label2", QAccessible::StaticText, "Data Inicial"},
        {"lblFilial", QAccessible::StaticText, "Filial"},
    };
    for (const Named& e : expected) {
        auto* c = Get<host::TControl>(e.control);
        ASSERT_NE(c, nullptr);
        QObject* o = c->Widget();
        // For edits the node to look for is that of the inner line edit, the widget that takes the
        // typing, and not that of a box around it.
        if (auto* edit = dynamic_cast<host::TCustomEdit*>(c)) o = edit->LineEdit();
        const Node* n = NodeOf(nodes, o);
        ASSERT_NE(n, nullptr) << e.control << " is not in the accessible tree";
        EXPECT_EQ(n->role, e.role) << e.control;
        EXPECT_EQ(n->name, e.name) << e.control;
    }
    for (const char* field : {"cbbReportNames", "depDataIni", "medFilial"}) {
        // The field as its row holds it: a date's box, an edit itself.
        QWidget* w = Get<host::TControl>(field)->Widget();
        // Stays empty if the field has no Label relation, which the first check reports on its own
        // before the texts are compared.
        std::string labelledBy;
        for (const auto& [other, relation] :
             QAccessible::queryAccessibleInterface(w)->relations(QAccessible::Label))
            labelledBy = other->text(QAccessible::Name).toStdString();
        EXPECT_FALSE(labelledBy.empty()) << field << " is labelled by no label";
        const std::string expected = std::string(field) == "cbbReportNames" ? "Relatório"
                                     : std::string(field) == "depDataIni"   ? "Data Inicial"
                                                                            : "Filial";
        EXPECT_EQ(labelledBy, expected) << field;
    }
    // The date's calendar button names the field it fills.
    auto* date = Get<host::TDateEditPlus>("depDataIni");
    // Both conditions must hold on one node: the right name, and a place inside this date's own
    // box, so a button elsewhere with the same name would not count.
    bool calendarButton = false;
    for (const Node& n : nodes)
        if (n.role == QAccessible::PushButton && n.name == "Calendário (F4): Data Inicial" &&
            n.object && date->Widget()->isAncestorOf(qobject_cast<QWidget*>(n.object)))
            calendarButton = true;
    EXPECT_TRUE(calendarButton);
}

TEST_F(LookTest, TheCalendarSaysWhatItIsAndEachOfItsControls) {
    OpenScreen(false);
    ASSERT_FALSE(HasFatalFailure());
    auto* date = Get<host::TDateEditPlus>("depDataIni");
    date->SetFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return date->Focused(); }));
    bool walked = false;
    // The watch is set before the key is sent because the popup has to open, be walked and close
    // again within keyClick(): walked is checked straight after it. The lambda holds locals by
    // reference, and they outlive the timer.
    auto watch = OnNextWindow([&](QWidget* popup) {
        walked = true;
        const std::vector<Node> nodes = ExpectEveryControlNamed(popup, "the calendar");
        EXPECT_EQ(nodes.front().name, "Calendário: Data Inicial");
        bool table = false;
        for (const Node& n : nodes) table = table || n.role == QAccessible::Table;
        EXPECT_TRUE(table);
        // Every day and weekday of the month shown, the selected one and the weekend's
        // included, reaches 4.5:1 on its cell.
        auto* view = popup->findChild<QTableView*>();
        ASSERT_NE(view, nullptr);
        const QImage image = view->viewport()->grab().toImage();
        // Starts above any ratio the cells can give, so the first one measured replaces it.
        double least = 100;
        for (int r = 0; r < view->model()->rowCount(); ++r)
            for (int col = 0; col < view->model()->columnCount(); ++col) {
                const QRect cell =
                    view->visualRect(view->model()->index(r, col)).adjusted(2, 2, -2, -2);
                if (cell.isEmpty() || view->model()->index(r, col).data().toString().isEmpty())
                    continue;
                // The cell has already lost two pixels per side, which keeps grid lines and
                // selection edges out of the measure. Clipping it to the image matters for a cell
                // that is partly outside the viewport.
                const Measured m = MeasureText(image, cell.intersected(image.rect()));
                least = std::min(least, m.ratio);
                EXPECT_GE(m.ratio, host::kTextContrast)
                    << "row " << r << " column " << col << ": " << m.text.name().toStdString()
                    << " on " << m.background.name().toStdString();
            }
        std::printf("contrast calendar: the least legible day %.2f:1\n", least);
        // Closes the popup, which lets the keyClick() that opened it return.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    QTest::keyClick(date->LineEdit(), Qt::Key_F4);
    EXPECT_TRUE(walked);
}

TEST_F(LookTest, TheLookupListSaysItsTitleAndItsFilter) {
    host::QtDialogService real;
    host::TLookupRequest request;
    request.Title = "Companhia";
    request.Columns = {"Sigla", "Nome"};
    request.Rows = {{"AB", "Aerolinhas Brasil"}, {"NORDE", "Nordeste"}};
    bool walked = false;
    auto watch = OnNextWindow([&](QWidget* dialog) {
        walked = true;
        const std::vector<Node> nodes = ExpectEveryControlNamed(dialog, "the lookup list");
        // A set, since only presence matters: names that occur more than once, like the title,
        // collapse into one entry.
        std::set<std::string> names;
        for (const Node& n : nodes) names.insert(n.name);
        EXPECT_TRUE(names.count("Companhia"));  // the window and its table
        EXPECT_TRUE(names.count("Filtrar a lista"));
        EXPECT_TRUE(names.count("Sigla"));
        EXPECT_TRUE(names.count("Aerolinhas Brasil"));
        // Lookup() below blocks until the dialog ends, so the test would hang without this.
        // Rejecting is also what makes it return -1, meaning no row chosen.
        static_cast<QDialog*>(dialog)->reject();
    });
    EXPECT_EQ(real.Lookup(request), -1);
    EXPECT_TRUE(walked);
}

TEST_F(LookTest, ThePreviewNamesItsButtonsAndItsPage) {
    host::TStatement s;
    s.Title = "Espelho do Delivery";
    s.Columns = {{"Delivery", "NRDELIVERY", "", 10, "", {}}};
    for (int i = 0; i < 120; ++i) s.AddCell(std::to_string(1000000 + i));
    host::TReportPreview* preview =
        host::TReportPreview::Open(std::make_shared<host::TStatement>(s));
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->isVisible(); }));
    const std::vector<Node> nodes = ExpectEveryControlNamed(preview, "the preview");
    std::set<std::string> buttons;
    for (const Node& n : nodes)
        if (n.role == QAccessible::PushButton) buttons.insert(n.name);
    for (const char* caption : {"Imprimir", "Fechar"})
        EXPECT_TRUE(std::any_of(buttons.begin(), buttons.end(), [&](const std::string& b) {
            // Only the start of the name is compared, so a button may add something after its
            // caption, such as a shortcut.
            return b.find(caption) == 0;
        })) << caption;
    // Its MDI child window (the preview is a window of its own only without a main window).
    if (QWidget* sub = preview->parentWidget())
        sub->close();
    else
        preview->close();
    // Lets the close take effect before the next test looks for windows.
    QCoreApplication::processEvents();
}

TEST_F(LookTest, TheSignInWindowNamesItsFields) {
    host::TSignInRequest request;
    request.Server = "127.0.0.1:21300";
    request.Login = "ana";
    host::SignInDialog dialog(request, nullptr);
    // Shown without exec(), so nothing blocks and the window can be walked directly, with no
    // OnNextWindow. It has no parent and lives on the stack, so it is gone when the test ends.
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const std::vector<Node> nodes = ExpectEveryControlNamed(&dialog, "the sign-in window");
    const Node* login = NodeOf(nodes, dialog.LoginEdit());
    const Node* password = NodeOf(nodes, dialog.PasswordEdit());
    const Node* ok = NodeOf(nodes, dialog.SignInButton());
    // Checked together before the pointers are followed; any of them is null if its widget is not
    // in the accessible tree.
    ASSERT_TRUE(login && password && ok);
    EXPECT_EQ(login->name, "Usuário");
    EXPECT_EQ(password->role, QAccessible::EditableText);
    EXPECT_EQ(password->name, "Senha");
    EXPECT_EQ(ok->role, QAccessible::PushButton);
    EXPECT_EQ(ok->name, "Entrar");
}

// A validation message is a message box, which a screen reader announces as an alert: its role,
// and the message as its text.
TEST_F(LookTest, AValidationMessageIsAnnouncedAsAnAlert) {
    OpenScreen(false);
    ASSERT_FALSE(HasFatalFailure());
    // The real service replaces the suite's own so that an actual box opens; TearDown puts the
    // other back.
    host::SetDialogService(std::make_shared<host::QtDialogService>());
    auto* date = Get<host::TDateEditPlus>("depDataIni");
    // Only the day is given, so the mask's blanks fill the rest, and the message is expected to
    // quote it as 15/__/____.
    date->SetText("15");
    date->SetFocus();
    // Both stay empty unless the box was seen, so the comparisons at the end also fail when no
    // message came up.
    std::string role, value;
    auto watch = OnNextWindow([&](QWidget* box) {
        QAccessibleInterface* i = QAccessible::queryAccessibleInterface(box);
        role = std::to_string(static_cast<int>(i->role()));
        value = i->text(QAccessible::Value).toStdString();
        ExpectEveryControlNamed(box, "the message box");
        // Ends the box's event loop. Only then can CheckValidDate() go on and throw the EAbort the
        // test expects.
        if (auto* mb = qobject_cast<QMessageBox*>(box)) mb->accept();
    });
    // The check the screen runs when the field is left.
    EXPECT_THROW(date->CheckValidDate(), host::EAbort);
    EXPECT_EQ(role, std::to_string(static_cast<int>(QAccessible::AlertMessage)));
    EXPECT_NE(value.find("Data incompleta: 15/__/____"), std::string::npos) << value;
}

}  // namespace
}  // namespace screentest
