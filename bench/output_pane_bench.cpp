// The output pane with a long log: appending a line (scrolled into view) and scrolling with a
// repaint, at a thousand and at a hundred thousand lines. Both should cost the same at any
// length.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <cstdlib>
#include <map>
#include <memory>

#include "app/output_wnd.h"

namespace {

using kelm::app::COutputWnd;

QString programLine(int n) {
    return QString("Program: %1H Successfully.").arg(n, 8, 16, QChar('0'));
}

// One shown pane per log length, filled once and kept for every run of the benchmarks.
COutputWnd& paneWithLines(int lines) {
    static std::map<int, std::unique_ptr<COutputWnd>> panes;
    std::unique_ptr<COutputWnd>& pane = panes[lines];
    if (!pane) {
        pane = std::make_unique<COutputWnd>();
        pane->resize(800, 300);
        pane->show();
        for (int n = 0; n < lines; ++n) pane->LogLine(programLine(n));
        QApplication::processEvents();
    }
    return *pane;
}

void BM_LogLine(benchmark::State& state) {
    COutputWnd& pane = paneWithLines(static_cast<int>(state.range(0)));
    int n = 0;
    for (auto _ : state) {
        pane.LogLine(programLine(n++));
        QApplication::processEvents();  // the repaint the new line asks for
    }
}
BENCHMARK(BM_LogLine)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_ScrollAndRepaint(benchmark::State& state) {
    COutputWnd& pane = paneWithLines(static_cast<int>(state.range(0)));
    QScrollBar* bar = pane.list()->verticalScrollBar();
    int step = 0;
    for (auto _ : state) {
        bar->setValue((step++ * 997) % (bar->maximum() + 1));
        pane.list()->viewport()->repaint();
    }
}
BENCHMARK(BM_ScrollAndRepaint)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
