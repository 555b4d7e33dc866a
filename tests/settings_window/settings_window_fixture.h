#pragma once
// A settings window on the offscreen platform with its own configuration and temporary folders,
// a shell double, an image list to select pictures in, and helpers to reach controls by name.

#include "engine/conversion_settings.h"
#include "image_list/add_images.h"
#include "image_list/image_list.h"
#include "platform/image_io.h"
#include "settings_store/config_file.h"
#include "settings_window/settings_window.h"
#include "tests/support/fake_shell.h"
#include "tests/support/test_support.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace pixavo::test {

class SettingsWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        engine::setDefaultSettings(settings);
        list = std::make_unique<image_list::ImageList>(shell, nullptr);
    }

    void TearDown() override
    {
        window.reset();
        list.reset();
    }

    void open(settings_window::PreviewRenderer renderer = {})
    {
        const int row = list->selectedRow();
        window = std::make_unique<settings_window::SettingsWindow>(
            shell, settings, row < 0 ? std::string() : list->cellText(row, image_list::kPathColumn), nullptr,
            std::move(renderer));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    template <typename Widget = QWidget>
    Widget* control(const char* name) const
    {
        Widget* found = window->findChild<Widget*>(QString::fromUtf8(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QLineEdit* box(const char* name) const { return control<QLineEdit>(name); }
    QComboBox* list_(const char* name) const { return control<QComboBox>(name); }

    // Types into a box as a user would, replacing its text.
    void typeInto(const char* name, const QString& text)
    {
        QLineEdit* edit = box(name);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }

    void choose(const char* name, int index) { list_(name)->setCurrentIndex(index); }

    void clickCell(int cell)
    {
        QWidget* area = control(("透明标签_水印位置" + std::to_string(cell)).c_str());
        QTest::mouseClick(area, Qt::LeftButton);
    }

    bool waitForRenders(int count)
    {
        return QTest::qWaitFor([&] { return window->renderCount() >= count; }, 30000);
    }

    // The window's temporary folder and a file in it.
    std::string temporary(const char* name) const { return window->temporaryFolder() + name; }

    // Adds a picture to the list and selects its row.
    void selectPicture(const std::string& path)
    {
        image_list::addImageFiles(*list, path);
        ASSERT_EQ(list->rowCount(), 1);
        list->selectionModel()->select(list->rows().index(0, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        ASSERT_EQ(list->selectedRow(), 0);
    }

    ScratchDir config, runtime, pictures;
    FakeShell shell;
    engine::ConversionSettings settings{};
    std::unique_ptr<image_list::ImageList> list;
    std::unique_ptr<settings_window::SettingsWindow> window;
};

}  // namespace pixavo::test
