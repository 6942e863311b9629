#include "core/ObservableCounters.h"
#include "ui/CountersView.h"

#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace quorvik;

namespace {

// Counts the layout requests that reach a widget.
class LayoutRequests : public QObject
{
public:
    explicit LayoutRequests(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            ++count;
        return false;
    }
};

// The width a label needs for `text` in its font, as QLabel measures plain text.
int textWidth(const QLabel *label, const QString &text)
{
    return QFontMetrics(label->font()).boundingRect(0, 0, 2000, 2000, Qt::AlignLeft, text).width();
}

} // namespace

class CountersViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The screen is laid out again only when a count gains a digit; every
    // count fits its line whole.
    void aCountRepaintsItsLineAndFitsIt()
    {
        ObservableCounters counters;
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(new CountersView(counters, &window), 0, Qt::AlignHCenter);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *normal = window.findChild<QLabel *>(QStringLiteral("normalCount"));
        auto *failed = window.findChild<QLabel *>(QStringLiteral("failCount"));
        QVERIFY(normal && failed);
        QCOMPARE(normal->text(), QStringLiteral("网络正常: 0 次"));
        QCOMPARE(failed->text(), QStringLiteral("重连失败: 0 次"));

        LayoutRequests requests(&window);
        Counters value;
        QSize sizeOfThisLength = normal->size();
        for (int count = 1; count <= 1000; ++count) {
            value = value.raised(CheckResult::Online);
            counters.set(value);
            QCoreApplication::processEvents();
            const QString text = QStringLiteral("网络正常: %1 次").arg(count);
            QCOMPARE(normal->text(), text);
            QCOMPARE(normal->accessibleName(), text);
            QVERIFY2(textWidth(normal, text) <= normal->contentsRect().width(), qPrintable(text));
            const bool newLength = count == 10 || count == 100 || count == 1000;
            if (newLength) {
                QVERIFY2(normal->width() > sizeOfThisLength.width(), qPrintable(text));
                sizeOfThisLength = normal->size();
            } else {
                QCOMPARE(normal->size(), sizeOfThisLength);
            }
        }
        // Three new lengths, each asking for at most a couple of layouts:
        // never one per count.
        QVERIFY2(requests.count >= 1 && requests.count <= 9, qPrintable(QString::number(requests.count)));
        QCOMPARE(failed->text(), QStringLiteral("重连失败: 0 次"));
        QVERIFY(textWidth(failed, failed->text()) <= failed->contentsRect().width());

        // A line paints its own background: the window's, so it does not show.
        const QImage shown = window.grab().toImage();
        const QPoint lineCorner = normal->mapTo(&window, QPoint(0, 0));
        QCOMPARE(shown.pixelColor(lineCorner), shown.pixelColor(0, 0));
        QCOMPARE(shown.pixelColor(lineCorner + QPoint(normal->width() - 1, normal->height() - 1)),
                 shown.pixelColor(0, 0));
    }
};

QTEST_MAIN(CountersViewTest)
#include "tst_CountersView.moc"
