// The artwork at the screen's pixel density. The suite runs once at the platform's own density
// and once more with QT_SCALE_FACTOR=2 (PIXAVO_EXPECTED_DPR says which), so these tests check
// both: the same logical layout, twice the pixels, drawn rather than enlarged, no text cut.
#include "about/about_window.h"
#include "assets/ui/artwork.h"
#include "tests/main_window/main_window_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include <cmath>

using namespace pixavo;
using test::MainWindowTest;

namespace {

QImage premultiplied(const QImage& image)
{
    QImage converted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    converted.setDevicePixelRatio(1);
    return converted;
}

TEST(Artwork, IsDrawnAtEveryDensity)
{
    for (const qreal ratio : {1.0, 1.25, 1.5, 2.0, 3.0}) {
        for (const char* name : {"button-start-normal", "status-done", "about-brand", "window-background"}) {
            const QString picture = QString::fromLatin1(name);
            const QSize logical = ui_assets::artworkSize(picture);
            const QImage image = ui_assets::drawArtwork(picture, ratio);
            EXPECT_EQ(image.size(), QSize(int(std::ceil(logical.width() * ratio)), int(std::ceil(logical.height() * ratio))))
                << name << " at " << ratio;
            EXPECT_EQ(image.devicePixelRatio(), ratio) << name;
        }
    }
    EXPECT_TRUE(ui_assets::drawArtwork(QStringLiteral("no-such-picture"), 2).isNull());
    // A sharp picture has detail a blown-up one lacks: at 2x the text and edges of a button are
    // not the 1x picture's pixels doubled.
    const QImage once = ui_assets::drawArtwork(QStringLiteral("button-start-normal"), 1);
    const QImage twice = ui_assets::drawArtwork(QStringLiteral("button-start-normal"), 2);
    EXPECT_NE(premultiplied(twice), premultiplied(once.scaled(once.size() * 2)));
}

TEST_F(MainWindowTest, ButtonAndAboutWindowAreDrawnAtTheScreensDensity)
{
    const qreal ratio = window->devicePixelRatioF();
    if (const QByteArray expected = qgetenv("PIXAVO_EXPECTED_DPR"); !expected.isEmpty()) {
        ASSERT_EQ(ratio, expected.toDouble());
    }

    QWidget* start = button("图形按钮_开始转换");
    EXPECT_EQ(start->size(), QSize(130, 40));
    const QPixmap face = start->grab();
    EXPECT_EQ(face.size(), QSize(130, 40) * ratio);
    // Pixel for pixel the picture drawn at this density: nothing scaled on the way.
    // (A grab lays the widget on its palette's ground, which shows through the rounded corners.)
    QImage drawn(face.size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(start->palette().color(QPalette::Window));
    QPainter(&drawn).drawImage(0, 0, premultiplied(ui_assets::drawArtwork(QStringLiteral("button-start-normal"), ratio)));
    EXPECT_TRUE(premultiplied(face.toImage()) == drawn);

    auto* about = new about::AboutWindow(shell, window.get(), "pixavo");
    about->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
    EXPECT_EQ(about->size(), QSize(840, 387));
    EXPECT_EQ(about->grab().size(), QSize(840, 387) * ratio);
    // Every line of the text, the last ("Pixavo 工作室 出品") included, fits the label.
    auto* text = about->findChild<QLabel*>(QStringLiteral("透明标签_关于信息"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().endsWith(QStringLiteral("Pixavo 工作室 出品")));
    EXPECT_LE(text->sizeHint().height(), text->height());
    EXPECT_LE(text->fontMetrics().lineSpacing() * (text->text().count(u'\n') + 1), text->height());
    about->close();
}

// An unticked check box on the dark ground has an outline that stands out from it.
TEST_F(MainWindowTest, AnUntickedCheckBoxHasAVisibleOutline)
{
    QWidget ground;
    ground.setAutoFillBackground(true);
    ground.resize(160, 40);
    auto* box = new QCheckBox(QStringLiteral("保持纵横比"), &ground);
    box->setGeometry(10, 10, 120, 20);
    ground.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ground));
    const QImage picture = box->grab().toImage();
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    const QColor groundColour = ground.palette().color(QPalette::Window);
    const qreal ratio = picture.devicePixelRatio();
    const QColor edge = picture.pixelColor(QPoint(indicator.left(), indicator.center().y()) * ratio);
    EXPECT_GE(edge.lightness() - groundColour.lightness(), 60) << edge.name().toStdString();
}

}  // namespace
