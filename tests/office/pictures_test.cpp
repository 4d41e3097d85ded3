// Page pictures: reduction by the picture scale, the red contact lines,
// JPEG at the chosen quality. The slot is filled by hand here; the engine's
// pictures are covered by the Word tests.
#include "office/pictures.h"
#include "office/word.h"
#include "pdf/core/errors.h"
#include "support/tools.h"

#include <QImageReader>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

void FillSlot(int refW, int refH)
{
    auto& slot = office::PagePictureSlot();
    slot.image = QImage(refW / 6, refH / 6, QImage::Format_RGB32);
    slot.image.fill(Qt::white);
    slot.referenceWidth = refW;
    slot.referenceHeight = refH;
}

int RedPixels(const QImage& img, QRect area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom() && y < img.height(); ++y)
        for (int x = area.left(); x <= area.right() && x < img.width(); ++x) {
            QRgb p = img.pixel(x, y);
            // Tinted, not opaque: the lines are multiplied onto the page.
            n += qRed(p) > 200 && qRed(p) - qGreen(p) > 50 && qRed(p) - qBlue(p) > 50;
        }
    return n;
}

}  // namespace

TEST(PagePictures, SizeIsTheScaledReferenceSizeTruncated)
{
    struct Case {
        int refW, refH, w, h;
    } cases[] = {
        {4000, 5600, 620, 868},
        {3758, 5314, 582, 823},  // 582.49, 823.67
        {7, 7, 1, 1},
    };
    testsupport::TempDir tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refW);
        FillSlot(c.refW, c.refH);
        if (office::PagePictureSlot().image.isNull())
            office::PagePictureSlot().image = QImage(1, 1, QImage::Format_RGB32);
        auto [w, h] = office::SavePagePicture(tmp.file("p.jpg"));
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        QImageReader reader(QString::fromStdString(tmp.file("p.jpg")));
        EXPECT_EQ(reader.format(), "jpeg");
        EXPECT_EQ(reader.size(), QSize(c.w, c.h));
    }
}

TEST(PagePictures, TooSmallOrMissingPictureIsAnError)
{
    testsupport::TempDir tmp;
    office::PagePictureSlot() = {};
    EXPECT_THROW(office::SavePagePicture(tmp.file("p.jpg")), pdf::Error);
    FillSlot(600, 6);  // 6 x 0.155 < 1
    office::PagePictureSlot().image = QImage(10, 10, QImage::Format_RGB32);
    EXPECT_THROW(office::SavePagePicture(tmp.file("p.jpg")), pdf::Error);
    EXPECT_FALSE(testsupport::FileExists(tmp.file("p.jpg")));
}

TEST(PagePictures, ContactLinesAreRedAndFallToTheRight)
{
    testsupport::TempDir tmp;
    FillSlot(4000, 5600);
    office::SavePagePicture(tmp.file("p.bmp"));  // lossless, to read pixels exactly
    QImage img(QString::fromStdString(tmp.file("p.bmp")));
    ASSERT_FALSE(img.isNull());
    // Both lines start at x = 50 below y = 200 and 300 and fall 10 degrees:
    // 300 px further right they are about 53 px lower.
    EXPECT_GT(RedPixels(img, QRect(50, 195, 60, 25)), 10);
    EXPECT_GT(RedPixels(img, QRect(50, 295, 60, 25)), 10);
    EXPECT_GT(RedPixels(img, QRect(320, 240, 80, 35)), 5);
    EXPECT_EQ(RedPixels(img, QRect(0, 0, 620, 180)), 0);
    EXPECT_EQ(RedPixels(img, QRect(0, 450, 620, 400)), 0);
}

TEST(PagePictures, QualityChangesTheJpeg)
{
    testsupport::TempDir tmp;
    std::string sizes[2];
    int qualities[2] = {1, 100};
    for (int i = 0; i < 2; ++i) {
        FillSlot(4000, 5600);
        office::TConversionOptions options;
        options.quality = qualities[i];
        office::SavePagePicture(tmp.file("p.jpg"), options);
        sizes[i] = testsupport::ReadFile(tmp.file("p.jpg"));
        // Baseline JPEG: SOF0, never SOF2.
        EXPECT_NE(sizes[i].find("\xFF\xC0"), std::string::npos);
        EXPECT_EQ(sizes[i].find("\xFF\xC2"), std::string::npos);
    }
    EXPECT_LT(sizes[0].size(), sizes[1].size());
}

TEST(PagePictures, UnwritablePathIsAnError)
{
    FillSlot(4000, 5600);
    EXPECT_THROW(office::SavePagePicture("/nonexistent-folder/p.jpg"), pdf::Error);
}

TEST(PagePictures, LinesAreTheUsersAndNeverHideTheTextUnderThem)
{
    // Black rows where the first line falls: what the lines cross must stay
    // as dark as it was.
    struct Case {
        std::vector<std::string> lines;
        bool first, second;
    } cases[] = {
        {{"Mine, all mine: published by me and by nobody else at all", ""}, true, false},
        {{"", "第二行 second"}, false, true},
        {{}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.size());
        FillSlot(4000, 5600);
        QImage& slot = office::PagePictureSlot().image;
        {
            QPainter p(&slot);
            // Black text rows under where the first line starts (y 200-225
            // of the 620-pixel picture; the slot is a sixth of 4000 wide).
            p.fillRect(QRectF(0, 200 * slot.height() / 868.0, slot.width(), 25 * slot.height() / 868.0), Qt::black);
        }
        office::TConversionOptions options;
        options.marks.pageLines = c.lines;
        const QImage img = office::PagePictureBitmap(options);
        // Past the black rows the first line has fallen to about y 250.
        EXPECT_EQ(RedPixels(img, QRect(320, 240, 80, 35)) > 5, c.first);
        EXPECT_EQ(RedPixels(img, QRect(50, 295, 80, 30)) > 10, c.second);
        // The black rows stay black under the line.
        int dark = 0, all = 0;
        for (int y = 203; y < 222; ++y)
            for (int x = 50; x < 200; ++x, ++all)
                dark += qGray(img.pixel(x, y)) < 40;
        EXPECT_EQ(dark, all);
    }
}
