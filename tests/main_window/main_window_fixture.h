#pragma once
// A started main window on the offscreen platform, with its own configuration and runtime
// folders, a shell double, and helpers to make pictures and reach controls by name.

#include "engine/conversion_settings.h"
#include "image_list/add_images.h"
#include "main_window/application_style.h"
#include "main_window/main_window.h"
#include "platform/image_io.h"
#include "tests/support/fake_shell.h"
#include "tests/support/test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace pixavo::test {

class MainWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static const bool styled = (main_window::setUpApplication(*qApp), true);
        (void)styled;
    }

    void SetUp() override
    {
        ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        window = std::make_unique<main_window::MainWindow>(shell, settings);
        ASSERT_TRUE(window->onMainWindowCreated());
        window->move(100, 100);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override
    {
        window.reset();
        // A run leaves the process in its output folder, which is about to go.
        (void)::chdir("/");
    }

    template <typename Widget = QWidget>
    Widget* control(const char* name) const
    {
        return window->findChild<Widget*>(QString::fromUtf8(name));
    }
    QAbstractButton* button(const char* name) const { return control<QAbstractButton>(name); }
    QLineEdit* outputFolder() const { return control<QLineEdit>("编辑框_保存目录"); }
    image_list::ImageList& list() const { return window->imageList(); }

    // A small PNG in the pictures folder; broken pictures get bytes that are no picture.
    std::string picture(const std::string& name, bool broken = false)
    {
        const std::string path = pictures.file(name);
        if (broken) {
            writeBytes(path, "not a picture at all");
        } else {
            auto surface = solidSurface(6, 4, false, {200, 30, 90, 255});
            EXPECT_TRUE(platform::savePicture(surface.get(), platform::RawFormat::Png, path));
        }
        return path;
    }

    void addPictures(int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i) text += (i ? ";" : "") + picture("p" + std::to_string(i) + ".png");
        image_list::addImageFiles(list(), text);
        ASSERT_EQ(list().rowCount(), count);
    }

    std::vector<engine::RowStatus> statuses() const
    {
        std::vector<engine::RowStatus> result;
        for (int row = 0; row < list().rowCount(); ++row) result.push_back(list().rowStatus(row));
        return result;
    }

    bool waitForRunEnd(int ms = 30000)
    {
        return QTest::qWaitFor([&] { return !window->conversionRunning(); }, ms);
    }

    // Runs `action` once, on the GUI thread, when the run sets row `row` to Converting.
    void whenConverting(int row, std::function<void()> action)
    {
        auto fired = std::make_shared<bool>(false);
        QObject::connect(&list().rows(), &QAbstractItemModel::dataChanged, window.get(),
                         [this, row, fired, action = std::move(action)](const QModelIndex& from, const QModelIndex&) {
                             if (*fired || from.row() != row ||
                                 list().rowStatus(row) != engine::RowStatus::Converting)
                                 return;
                             *fired = true;
                             action();
                         });
    }

    ScratchDir config, runtime, pictures, output;
    FakeShell shell;
    engine::ConversionSettings settings{};
    std::unique_ptr<main_window::MainWindow> window;
};

}  // namespace pixavo::test
