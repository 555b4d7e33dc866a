/*
 * Tests for adding files to the image list. One call keeps only picture files that exist, are not
 * empty and are not listed yet, in the order given, and names with separator characters arrive
 * whole. Nothing is added while a conversion runs. Dropped local URLs reach a registered handler
 * exactly once. The fixture owns a scratch folder, a fake shell and an unshown list: file()
 * creates inputs of an exact size, and paths() reads the path column back so order can be
 * compared.
 */
#include "image_list/add_images.h"
#include "image_list/drop_target.h"
#include "tests/support/fake_shell.h"
#include "tests/support/test_support.h"

#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>

using namespace pixavo;
using image_list::ImageList;
using image_list::RowStatus;

namespace {

// A scratch folder of files to add, and a list to add them to.
class AddImagesTest : public testing::Test {
protected:
    // Writes `bytes` copies of 'x', so the file's size on disk is exactly `bytes`, and returns the
    // full path that the list stores.
    std::string file(const std::string& name, std::size_t bytes)
    {
        const std::string path = dir.file(name);
        test::writeBytes(path, std::string(bytes, 'x'));
        return path;
    }
    // Reads the hidden path column row by row, so a comparison checks both which files were kept
    // and their order.
    std::vector<std::string> paths() const
    {
        std::vector<std::string> result;
        for (int row = 0; row < list.rowCount(); ++row) result.push_back(list.cellText(row, image_list::kPathColumn));
        return result;
    }

    test::ScratchDir dir;
    test::FakeShell shell;
    // Declared after `shell`, so members are built in that order and the shell exists before the
    // list that is given it.
    ImageList list{shell, nullptr};
};

TEST_F(AddImagesTest, OneCallKeepsOnlyPicturesThatExistHaveBytesAndAreNew)
{
    const std::string a = file("a.jpg", 10);
    const std::string upper = file("B.PNG", 1);
    const std::string photoUpper = file("Photo.JPG", 3);
    const std::string photoLower = file("photo.jpg", 3);
    const std::string tiff = file("scan.tiff", 5);
    const std::string text = file("notes.txt", 5);
    const std::string psd = file("c.psd", 5);
    const std::string phone = file("IMG_0001.HEIC", 7);
    const std::string jpe = file("d.jpe", 5);
    const std::string bareDot = file("e.", 5);
    const std::string empty = file("empty.png", 0);
    std::filesystem::create_directory(dir.path() / "folder.png");
    const std::string folder = dir.file("folder.png");
    const std::string missing = dir.file("missing.jpg");

    // Rejected here: the .txt, .psd and .jpe files, "e." with nothing after the dot, the zero-byte
    // PNG, a directory named like a PNG, and a missing file. The second a.jpg and B.PNG are
    // dropped as already present. Photo.JPG and photo.jpg are different paths, so both stay.
    image_list::addImageFiles(list, {a, text, upper, a, empty, folder, missing, psd, jpe, bareDot, photoUpper,
                                     photoLower, tiff, upper, phone});

    EXPECT_EQ(paths(), (std::vector<std::string>{a, upper, photoUpper, photoLower, tiff, phone}));
    // Row 1 is B.PNG, with only its extension lowered. Its 1 byte reads "0 KB" because sizes are
    // cut, not rounded. The dimensions stay empty because only the thumbnail worker fills them.
    EXPECT_EQ(list.cellText(1, image_list::kNameColumn), "B.png");
    EXPECT_EQ(list.cellText(1, image_list::kFormatColumn), "png");
    EXPECT_EQ(list.cellText(1, image_list::kSizeColumn), "0 KB");
    EXPECT_EQ(list.cellText(1, image_list::kDimensionsColumn), "");
    EXPECT_EQ(list.cellText(4, image_list::kNameColumn), "scan.tiff");
    EXPECT_EQ(list.cellText(5, image_list::kFormatColumn), "heic");
    for (int row = 0; row < list.rowCount(); ++row) EXPECT_EQ(list.rowStatus(row), RowStatus::Pending);
}

// 2048 bytes is exactly 2 KB. 2047 / 1024 = 1.999, which is cut to "1.99 KB". Row 0's Done status
// surviving the second call shows the existing row was skipped, not rebuilt.
TEST_F(AddImagesTest, ALaterCallSkipsWhatIsThereAndAppends)
{
    const std::string a = file("a.jpg", 2048);
    const std::string b = file("b.gif", 2047);
    image_list::addImageFiles(list, {a});
    list.setRowStatus(0, RowStatus::Done);
    image_list::addImageFiles(list, {b, a});
    EXPECT_EQ(paths(), (std::vector<std::string>{a, b}));
    EXPECT_EQ(list.rowStatus(0), RowStatus::Done);
    EXPECT_EQ(list.cellText(0, image_list::kSizeColumn), "2 KB");
    EXPECT_EQ(list.cellText(1, image_list::kSizeColumn), "1.99 KB");
}

// ';', '|', ',' and a space inside file names must not split a path into pieces.
TEST_F(AddImagesTest, AnyLegalNameArrivesWhole)
{
    const std::vector<std::string> names = {file("x;y.png", 4), file("c|d.png", 4), file("e,f g.jpg", 4)};
    image_list::addImageFiles(list, names);
    EXPECT_EQ(paths(), names);
}

TEST_F(AddImagesTest, NothingIsAddedDuringARun)
{
    const std::string a = file("a.jpg", 10);
    list.setConversionRunning(true);
    image_list::addImageFiles(list, {a});
    EXPECT_EQ(list.rowCount(), 0);
    list.setConversionRunning(false);
    // An empty call after the run ends adds nothing. The third call shows that the rejection
    // during the run was not permanent.
    image_list::addImageFiles(list, {});
    EXPECT_EQ(list.rowCount(), 0);
    image_list::addImageFiles(list, {a});
    EXPECT_EQ(list.rowCount(), 1);
}

// The https URL is dropped. The folder is kept as a path, and the non-ASCII name with a space
// comes back as one local path. Text without URLs gives nothing.
TEST(DroppedPaths, KeepLocalFilesAndFoldersInOrder)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/p/b.jpg"), QUrl("https://example.org/x.png"), QUrl::fromLocalFile("/p/dir"),
                  QUrl::fromLocalFile("/p/相册 1/a.png")});
    EXPECT_EQ(image_list::droppedPaths(data), (std::vector<std::string>{"/p/b.jpg", "/p/dir", "/p/相册 1/a.png"}));
    QMimeData none;
    none.setText("just text");
    EXPECT_TRUE(image_list::droppedPaths(none).empty());
}

TEST(DropTarget, HandsTheDroppedFilesToTheHandlerOnce)
{
    QWidget window;
    std::vector<std::vector<std::string>> received;
    QWidget* from = nullptr;
    // The handler is told which widget the drop landed on, as well as the paths.
    image_list::registerDropTarget(&window, [&](QWidget* w, const std::vector<std::string>& paths) {
        from = w;
        received.push_back(paths);
    });
    EXPECT_TRUE(window.acceptDrops());

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/p/a.jpg"), QUrl::fromLocalFile("/p/b.png")});
    QDragEnterEvent enter({10, 10}, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&window, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // The handler may run after sendEvent returns, so the test waits for it. The further 20 ms
    // gives a second, unwanted delivery time to show up before the count is checked.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 2000));
    QTest::qWait(20);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], (std::vector<std::string>{"/p/a.jpg", "/p/b.png"}));
    EXPECT_EQ(from, &window);

    QMimeData web;
    web.setUrls({QUrl("https://example.org/x.png")});
    QDropEvent webDrop(QPointF(10, 10), Qt::CopyAction, &web, Qt::LeftButton, {});
    // A drop with only a web URL must not call the handler at all.
    QCoreApplication::sendEvent(&window, &webDrop);
    QTest::qWait(20);
    EXPECT_EQ(received.size(), 1u);
}

}  // namespace
