/*
 * Keeps at most one busy veil on screen, held in two globals: a flag saying that the animation
 * runs and a pointer to the veil widget. They are separate because the animation can count as
 * running with no veil, when it was started without a form or when the form was destroyed.
 * Starting sets both, stopping clears both, and TShowAviAside hides the veil for its lifetime
 * without touching the flag.
 */
#include "ShowAvi.h"

#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "host/controls/Form.h"
#include "host/runtime/Trace.h"

namespace host {

namespace {

// A veil over the form with a turning arc and a caption; it turns whenever the event loop
// runs, which the server connection keeps doing while it waits.
class BusyOverlay : public QWidget {
  public:
    BusyOverlay(QWidget* over, const QString& caption) : QWidget(over), caption_(caption) {
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        setGeometry(over->rect());
        timer_.setInterval(60);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            // 30 degrees every 60 ms: a full turn takes 12 ticks, about 0.7 s.
            angle_ = (angle_ + 30) % 360;
            update();
        });
        timer_.start();
        show();
        raise();
        // Paints at once, so the veil is visible even if the caller blocks before the event loop
        // runs again.
        repaint();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), QColor(255, 255, 255, 170));
        QRect box(width() / 2 - 18, height() / 2 - 30, 36, 36);
        p.setPen(QPen(QColor(0, 90, 170), 4, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counterclockwise; the minus sign makes
        // the arc turn clockwise. It spans 270 degrees, three quarters of a circle.
        p.drawArc(box, -angle_ * 16, 270 * 16);
        p.setPen(Qt::black);
        p.drawText(QRect(0, box.bottom() + 6, width(), 20), Qt::AlignHCenter, caption_);
    }

  private:
    QString caption_;
    QTimer timer_;
    int angle_ = 0;
};

// The veil is a child of the form's widget and dies with it; QPointer then becomes null, so later
// deletes and tests stay valid.
QPointer<BusyOverlay> g_overlay;
bool g_running = false;

QString CaptionOf(TShowAvi kind) {
    switch (kind) {
        case TShowAvi::saPesquisando:
            return QStringLiteral("Pesquisando…");
        case TShowAvi::saImprimindo:
            return QStringLiteral("Imprimindo…");
        default:
            return QStringLiteral("Conectando ao servidor de aplicação…");
    }
}

}  // namespace

void ActiveShowAvi(TForm* form, TShowAvi kind) {
    delete g_overlay.data();
    g_running = true;
    Trace("busy start");
    if (form && form->Widget()) g_overlay = new BusyOverlay(form->Widget(), CaptionOf(kind));
}

void DeactiveShowAvi() {
    if (!g_running) return;
    g_running = false;
    delete g_overlay.data();
    Trace("busy stop");
}

bool ShowAviRunning() {
    return g_running;
}

bool ShowAviShown() {
    return g_overlay && g_overlay->isVisible();
}

TShowAviAside::TShowAviAside() {
    if (!ShowAviShown()) return;
    g_overlay->hide();
    // Redraws the form immediately, so no trace of the veil remains while the message box opens.
    g_overlay->parentWidget()->repaint();
    hid_ = true;
}

TShowAviAside::~TShowAviAside() {
    // Shows the veil again only if this object hid it; it may have been stopped or destroyed
    // meanwhile.
    if (hid_ && g_running && g_overlay) {
        g_overlay->show();
        g_overlay->raise();
    }
}

}  // namespace host
