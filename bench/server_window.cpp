// How fast the "-gui" window takes a burst of log lines. The window runs on
// the routing thread, and one link-information frame can add 4096 clients,
// that is 4096 lines, so the window must not turn a burst into a routing
// stall. Case window_burst sends 4096 lines through Logger::log into a
// shown window and processes events until it has painted; the baseline
// appends the same lines to a bare shown QListWidget of the same size, then
// trims it to 50 lines and scrolls once. The figure is lines/s, and
// window_burst must reach half the baseline's rate.

#include "server/Logger.h"
#include "server/VeskDaemonGUI.h"

#include "FigureReporter.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QEvent>
#include <QListWidget>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kBurst = 4096;
constexpr int kKept = VeskDaemonGUI::kMaxLines;

const std::vector<QString> &burstLines()
{
    static const std::vector<QString> lines = [] {
        std::vector<QString> made;
        for (int i = 0; i < kBurst; ++i)
            made.push_back(QStringLiteral("Add client 0x%1 on 192.0.2.2.").arg(0x1000 + i, 0, 16));
        return made;
    }();
    return lines;
}

// Counts the paints of the widget it watches.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *watched) { watched->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Processes events until the list has painted again; false when it never
// did within a bounded number of passes.
bool processUntilPainted(const PaintCounter &counter, int before)
{
    for (int pass = 0; pass < 1000 && counter.paints == before; ++pass)
        QApplication::processEvents();
    return counter.paints != before;
}

bool atLastLine(const QListWidget &list)
{
    const QScrollBar *bar = list.verticalScrollBar();
    return list.count() == kKept && list.item(kKept - 1)->text() == burstLines().back() &&
           bar->value() == bar->maximum();
}

void windowBurst(benchmark::State &state)
{
    Logger logger;
    VeskDaemonGUI window(logger);
    window.show();
    auto *list = window.findChild<QListWidget *>(QStringLiteral("messageLog"));
    if (!list) {
        state.SkipWithError("the window has no messageLog");
        return;
    }
    PaintCounter counter(list->viewport());
    QApplication::processEvents();
    const std::vector<QString> &lines = burstLines();
    for (auto _ : state) {
        const int before = counter.paints;
        for (const QString &line : lines)
            logger.log(line);
        if (!processUntilPainted(counter, before)) {
            state.SkipWithError("the window never painted after the burst");
            return;
        }
    }
    if (!atLastLine(*list))
        state.SkipWithError("the window does not show the burst's last lines at the bottom");
    state.SetItemsProcessed(state.iterations() * kBurst);
}

void windowBurstBaseline(benchmark::State &state)
{
    // The size the window's list has.
    Logger logger;
    VeskDaemonGUI window(logger);
    window.show();
    QApplication::processEvents();
    const QSize size = window.findChild<QListWidget *>(QStringLiteral("messageLog"))->size();
    window.hide();

    QListWidget list;
    list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list.resize(size);
    list.show();
    PaintCounter counter(list.viewport());
    QApplication::processEvents();
    const std::vector<QString> &lines = burstLines();
    for (auto _ : state) {
        const int before = counter.paints;
        for (const QString &line : lines)
            list.addItem(line);
        list.model()->removeRows(0, list.count() - kKept);
        list.scrollToBottom();
        if (!processUntilPainted(counter, before)) {
            state.SkipWithError("the list never painted after the burst");
            return;
        }
    }
    if (!atLastLine(list))
        state.SkipWithError("the list does not show the burst's last lines at the bottom");
    state.SetItemsProcessed(state.iterations() * kBurst);
}

} // namespace

int main(int argc, char **argv)
{
    vesk::bench::initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    benchmark::RegisterBenchmark("window_burst", windowBurst)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("window_burst_baseline", windowBurstBaseline)
        ->Unit(benchmark::kMillisecond);

    vesk::bench::FigureReporter reporter("lines/s");
    reporter.compare("window_burst", "window_burst", "window_burst_baseline", 0.5);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.exitCode();
}
