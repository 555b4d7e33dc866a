// Benchmarks of the desktop program, run on the offscreen platform (or a real display):
//   pixavo-gui-bench pictures FOLDER COUNT WIDTH HEIGHT  writes COUNT photo-like JPEGs (with grain)
//   pixavo-gui-bench add FOLDER                          adds every file of FOLDER to the list
//   pixavo-gui-bench run FOLDER OUTPUT [JOBS]            converts FOLDER's pictures with the saved settings
//                                                        on JOBS workers (the window's run has one)
//   pixavo-gui-bench calls COUNT [PAUSE_MS]              times COUNT empty calls from a worker to the
//                                                        window, in fours with a pause between (a picture)
// "add" times addImageFiles and the longest the window went without handling events (a timer
// asks every 5 ms); "run" times the thumbnails of the added rows apart, then a whole run from the
// start button to the idle window.
#include "engine/conversion_settings.h"
#include "image_list/add_images.h"
#include "main_window/application_style.h"
#include "main_window/main_window.h"
#include "platform/image_io.h"
#include "window_common/gui_thread.h"
#include "window_common/shell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <vector>

using namespace pixavo;

namespace {

// Nothing may ask the user anything during a benchmark.
class SilentShell final : public window_common::Shell {
public:
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                                           QMessageBox::StandardButtons) override
    {
        std::fprintf(stderr, "unexpected message: %s: %s\n", qPrintable(title), qPrintable(text));
        ++messages;
        return QMessageBox::Cancel;
    }
    QStringList chooseFiles(QWidget*, const QString&, const QString&, const QStringList&, bool) override { return {}; }
    QString chooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    void openUrl(QWidget*, const std::string&) override {}
    void showInFileManager(QWidget*, const std::string&) override {}
    void showFileProperties(QWidget*, const std::string&) override {}
    int messages = 0;
};

std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Grain like a photo's sensor noise, so the pictures compress (and decode) like photos.
platform::SurfacePtr grainTile(std::uint32_t& seed)
{
    platform::SurfacePtr tile = platform::createSurface(256, 256, true);
    for (int y = 0; y < 256; ++y) {
        std::uint32_t* row = platform::surfaceRow(tile.get(), y);
        for (int x = 0; x < 256; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const std::uint32_t v = (seed >> 24) * 48 / 255;  // premultiplied grey, alpha 48
            row[x] = (48u << 24) | (v << 16) | (v << 8) | v;
        }
    }
    cairo_surface_mark_dirty(tile.get());
    return tile;
}

int makePictures(const std::string& folder, int count, int width, int height)
{
    std::filesystem::create_directories(folder);
    std::uint32_t seed = 7;
    const platform::SurfacePtr grain = grainTile(seed);
    for (int i = 0; i < count; ++i) {
        platform::SurfacePtr surface = platform::createSurface(width, height, false);
        cairo_t* cr = cairo_create(surface.get());
        cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, width, height);
        cairo_pattern_add_color_stop_rgb(sky, 0, 0.1 + 0.004 * (i % 100), 0.3, 0.7);
        cairo_pattern_add_color_stop_rgb(sky, 1, 0.9, 0.6, 0.2 + 0.003 * (i % 100));
        cairo_set_source(cr, sky);
        cairo_paint(cr);
        cairo_pattern_destroy(sky);
        for (int k = 0; k < 60; ++k) {
            seed = seed * 1664525u + 1013904223u;
            const double x = (seed >> 8) % unsigned(width), y = (seed >> 4) % unsigned(height);
            cairo_set_source_rgba(cr, (seed & 255) / 255.0, ((seed >> 8) & 255) / 255.0, ((seed >> 16) & 255) / 255.0,
                                  0.6);
            cairo_arc(cr, x, y, 10 + (seed % 90), 0, 2 * M_PI);
            cairo_fill(cr);
        }
        cairo_pattern_t* noise = cairo_pattern_create_for_surface(grain.get());
        cairo_pattern_set_extend(noise, CAIRO_EXTEND_REPEAT);
        cairo_matrix_t shift;
        cairo_matrix_init_translate(&shift, i * 37, i * 11);
        cairo_pattern_set_matrix(noise, &shift);
        cairo_set_source(cr, noise);
        cairo_paint(cr);
        cairo_pattern_destroy(noise);
        cairo_destroy(cr);
        cairo_surface_flush(surface.get());
        char name[32];
        std::snprintf(name, sizeof name, "/photo-%04d.jpg", i);
        if (!platform::savePicture(surface.get(), platform::RawFormat::Jpeg, folder + name)) return 1;
    }
    return 0;
}

int benchAdd(const std::string& folder)
{
    SilentShell shell;
    engine::ConversionSettings settings{};
    main_window::MainWindow window(shell, settings);
    window.setUpdateCheck(std::nullopt);
    if (!window.onMainWindowCreated()) return 1;
    window.show();
    QApplication::processEvents();
    const std::vector<std::string> files = filesIn(folder);

    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
    });
    ticker.start(5);
    sinceTick.start();
    QElapsedTimer clock;
    clock.start();
    image_list::addImageFiles(window.imageList(), files);
    const qint64 ms = clock.elapsed();
    longestGap = std::max(longestGap, sinceTick.elapsed());
    std::printf("add: %d rows in %lld ms (%.1f us a row); longest time without handling events: %lld ms\n",
                window.imageList().rowCount(), static_cast<long long>(ms), ms * 1000.0 / std::max(1, window.imageList().rowCount()),
                static_cast<long long>(longestGap));
    return shell.messages == 0 ? 0 : 1;
}

double cpuMs(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

double threadCpuMs()
{
    return cpuMs(RUSAGE_THREAD);
}

int benchRun(const std::string& folder, const std::string& output, int jobs)
{
    SilentShell shell;
    engine::ConversionSettings settings{};
    main_window::MainWindow window(shell, settings);
    window.setUpdateCheck(std::nullopt);
    window.setRunWorkers(jobs);
    if (!window.onMainWindowCreated()) return 1;
    window.show();
    image_list::addImageFiles(window.imageList(), filesIn(folder));
    std::filesystem::create_directories(output);
    window.findChild<QLineEdit*>(QStringLiteral("编辑框_保存目录"))->setText(QString::fromStdString(output));
    auto* start = window.findChild<QAbstractButton*>(QStringLiteral("图形按钮_开始转换"));

    // The thumbnails of the new rows are made first and timed apart, so the run's figure is the
    // run's own work and compares with pixavo-convert's.
    QElapsedTimer thumbnailClock;
    thumbnailClock.start();
    const double thumbnailCpu = cpuMs(RUSAGE_SELF);
    // Waiting for events, not polling: a spinning loop here would take a core from the thumbnail
    // worker. The timer wakes the loop now and then in case the last thumbnail posts nothing.
    QTimer tick;
    tick.start(20);
    while (window.thumbnails() && window.thumbnails()->cache().count() < window.imageList().rowCount())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("thumbnails: %d rows in %lld ms; processor time %.0f ms\n", window.imageList().rowCount(),
                (long long)thumbnailClock.elapsed(), cpuMs(RUSAGE_SELF) - thumbnailCpu);

    // The run ends when the window hides its stop button for the last time.
    struct EndWatch final : QObject {
        QElapsedTimer clock;
        qint64 ms = -1;
        double guiCpu = 0;
        double processCpu = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Hide && clock.isValid()) {
                ms = clock.elapsed();
                guiCpu = threadCpuMs() - guiCpu;
                processCpu = cpuMs(RUSAGE_SELF) - processCpu;
                QTimer::singleShot(0, qApp, &QApplication::quit);
            }
            return false;
        }
    } end;
    window.findChild<QWidget*>(QStringLiteral("图形按钮_停止转换"))->installEventFilter(&end);
    QTimer::singleShot(0, [&] {
        end.guiCpu = threadCpuMs();
        end.processCpu = cpuMs(RUSAGE_SELF);
        end.clock.start();
        start->click();
    });
    QApplication::exec();
    const qint64 ms = end.ms;
    const double guiCpu = end.guiCpu;
    int done = 0, failed = 0;
    for (int row = 0; row < window.imageList().rowCount(); ++row) {
        done += window.imageList().rowStatus(row) == engine::RowStatus::Done;
        failed += window.imageList().rowStatus(row) == engine::RowStatus::Failed;
    }
    std::printf("run: %d converted, %d failed in %lld ms; processor time %.0f ms, %.0f ms of it on the GUI thread\n",
                done, failed, static_cast<long long>(ms), end.processCpu, guiCpu);
    return shell.messages == 0 && failed == 0 ? 0 : 1;
}

// The price of one call from a worker that waits for the GUI thread, which a run pays once a
// picture (the row shown converting before it starts; the rest is posted without waiting).
int benchCalls(int count, int pauseMs)
{
    SilentShell shell;
    engine::ConversionSettings settings{};
    main_window::MainWindow window(shell, settings);
    window.setUpdateCheck(std::nullopt);
    if (!window.onMainWindowCreated()) return 1;
    window.show();
    qint64 ns = 0;
    std::thread worker([&] {
        QElapsedTimer clock;
        int sum = 0;
        for (int i = 0; i < count; ++i) {
            if (i % 4 == 0 && pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            clock.start();
            sum += window_common::callOnGuiThread(&window, [i] { return i & 1; });
            ns += clock.nsecsElapsed();
        }
        window_common::callOnGuiThread(&window, [] { QApplication::quit(); });
        (void)sum;
    });
    QApplication::exec();
    worker.join();
    std::printf("calls: %d, %d ms apart in fours: %.1f us a call\n", count, pauseMs, ns / 1000.0 / std::max(1, count));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    main_window::setUpApplication(app);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "pictures" && argc == 6) return makePictures(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    if (mode == "add" && argc == 3) return benchAdd(argv[2]);
    if (mode == "run" && (argc == 4 || argc == 5)) return benchRun(argv[2], argv[3], argc == 5 ? std::atoi(argv[4]) : 1);
    if (mode == "calls" && (argc == 3 || argc == 4)) return benchCalls(std::atoi(argv[2]), argc == 4 ? std::atoi(argv[3]) : 0);
    std::fprintf(stderr, "usage: pixavo-gui-bench pictures FOLDER COUNT WIDTH HEIGHT | add FOLDER | run FOLDER OUTPUT"
                         " | calls COUNT [PAUSE_MS]\n");
    return 2;
}
