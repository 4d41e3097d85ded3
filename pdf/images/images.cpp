/*
 * Turns bitmaps, JPEG and JPEG 2000 pictures and one-bit masks into TPDFImage entries of the
 * document's image list, and later writes each one as an image XObject. Each Add method fills a
 * new TPDFImage, encodes its pixel data at once and passes it to Append, which names it by its
 * position and returns that position as the index. CheckMask tests a mask index against images
 * already in the list, so a mask must be added before the image that uses it. Write emits an
 * image's mask and soft mask first, then its dictionary and stream, and frees the encoded bytes
 * afterwards.
 */
#include "pdf/images/images.h"

#include <zlib.h>

#include "pdf/core/errors.h"
#include "pdf/core/readfile.h"
#include "pdf/doc/document.h"
#include "pdf/images/ccitt.h"

namespace pdf {

namespace {

constexpr const char* kJBIG2MasksOnly = "JBIG2 codes stencil masks only (TCodedMask with TMaskCoding::mcJBIG2)";

// From AddBitmap only the three CCITT kinds reach this; icCCITT42 and any other value give Group
// 4.
int CodingOf(TImageCompression c)
{
    switch (c) {
    case icCCITT31: return ccGroup3OneD;
    case icCCITT32: return ccGroup3TwoD;
    default: return ccGroup4;
    }
}

// Rows of `rowBytes` bytes filled by `fill`, deflated at zlib's default level
// one row at a time so the uncompressed picture never exists in one piece.
template <typename Fill>
std::vector<std::uint8_t> FlateRows(const TBitmap& bitmap, size_t rowBytes, Fill fill)
{
    // Value-initialised, so zalloc, zfree and opaque are null and zlib uses its own allocators.
    z_stream zs {};
    if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK)
        Raise(Msg::CompressionError);
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> row(rowBytes);
    std::uint8_t chunk[64 * 1024];
    // Deflates into chunk and appends what was produced, repeating while a call fills the whole
    // chunk, because then deflate may still hold pending output.
    auto pump = [&](int flush) {
        do {
            zs.next_out = chunk;
            zs.avail_out = sizeof chunk;
            if (deflate(&zs, flush) == Z_STREAM_ERROR) {
                // The state is ended before raising, so its memory is released on this path.
                deflateEnd(&zs);
                Raise(Msg::CompressionError);
            }
            out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
        } while (zs.avail_out == 0);
    };
    // A bitmap of height 0 codes no rows; the finish below still yields a complete, empty zlib
    // stream.
    for (int y = 0; y < bitmap.Height(); ++y) {
        fill(y, row.data());
        zs.next_in = row.data();
        zs.avail_in = static_cast<uInt>(row.size());
        pump(Z_NO_FLUSH);
    }
    // With no input left, Z_FINISH flushes everything buffered and writes the trailer.
    zs.next_in = nullptr;
    zs.avail_in = 0;
    pump(Z_FINISH);
    deflateEnd(&zs);
    return out;
}

// Rows top to bottom as R, G, B bytes.
std::vector<std::uint8_t> FlateRGB(const TBitmap& bitmap)
{
    // Three bytes per pixel, computed in size_t; a 5-pixel row is 15 bytes.
    return FlateRows(bitmap, static_cast<size_t>(bitmap.Width()) * 3,
                     [&](int y, std::uint8_t* row) { RGBRow(bitmap, y, row); });
}

// The fourth bytes of a 32-bit bitmap, row by row.
std::vector<std::uint8_t> FlateAlpha(const TBitmap& bitmap)
{
    // One byte per pixel: byte 3 of each 4-byte pixel, so pixel 2 reads p[11].
    const size_t width = static_cast<size_t>(bitmap.Width());
    return FlateRows(bitmap, width, [&](int y, std::uint8_t* row) {
        const std::uint8_t* p = bitmap.Row(y);
        for (size_t x = 0; x < width; ++x)
            row[x] = p[4 * x + 3];
    });
}

}  // namespace

// Codes the opacities first, as an 8-bit grey image of their own, then the colours as a Flate
// image. The opacity image gets the lower index and is linked afterwards through softMaskIndex_,
// because CheckMask accepts only stencil masks as maskIndex and this image is not one.
int TPDFImages::AddBitmapWithAlpha(TPDFDocument& doc, const TBitmap& rgba)
{
    // Only non-empty 32-bit bitmaps have a fourth byte to read.
    if (rgba.Empty() || rgba.PixelFormat() != TPixelFormat::pf32bit)
        Raise(Msg::NotValidImage);
    auto mask = std::make_unique<TPDFImage>();
    mask->compression_ = icFlate;
    mask->width_ = rgba.Width();
    mask->height_ = rgba.Height();
    mask->bitsPerComponent_ = 8;
    mask->gray_ = true;
    mask->data_ = FlateAlpha(rgba);
    const int maskIndex = Append(std::move(mask));
    // No stencil mask, not a mask itself, no transparent colour.
    const int index = AddBitmap(doc, rgba, icFlate, -1, false, -1);
    items_[static_cast<size_t>(index)]->softMaskIndex_ = maskIndex;
    return index;
}

void TPDFImages::CheckMask(int maskIndex, bool isMask) const
{
    // Any negative index means no mask. An image that is itself a mask may not have one, and the
    // index must name an existing stencil mask.
    if (maskIndex >= 0) {
        if (isMask)
            Raise(Msg::MaskHasMask);
        if (maskIndex >= Count())
            Raise(Msg::UnknownMask);
        if (!items_[static_cast<size_t>(maskIndex)]->isMask_)
            Raise(Msg::NotMaskImage);
    }
}

int TPDFImages::Append(std::unique_ptr<TPDFImage> image)
{
    // The name comes from the size before the push, so Im0, Im1, and so on match the returned
    // indices.
    image->resourceName_ = "Im" + std::to_string(items_.size());
    items_.push_back(std::move(image));
    return Count() - 1;
}

int TPDFImages::AddBitmap(TPDFDocument& doc, const TBitmap& bitmap, TImageCompression compression, int maskIndex,
                          bool isMask, std::int32_t transparent)
{
    auto image = std::make_unique<TPDFImage>();
    // Set before the checks below; a bitmap that fails them throws, and the unfinished image is
    // freed with its unique_ptr.
    image->blackIsOne_ = compression != icJpeg && pdf::BlackIsOne(bitmap);
    CheckMask(maskIndex, isMask);
    image->maskIndex_ = maskIndex;
    image->isMask_ = isMask;
    image->compression_ = compression;
    image->width_ = bitmap.Width();
    image->height_ = bitmap.Height();
    if (bitmap.Empty())
        Raise(Msg::NotValidImage);
    // JBIG2 images reach the list only through AddStencilMask.
    if (compression == icJBIG2)
        throw Error(kJBIG2MasksOnly);
    if (isMask) {
        // A mask always becomes a Group 4 CCITT stencil, whatever compression was asked for; it
        // gets a grey, 1-bit entry.
        TBitmap mask = MakeMaskBitmap(bitmap, transparent);
        image->gray_ = true;
        image->compression_ = icCCITT42;
        image->bitsPerComponent_ = 1;
        // The mask bitmap keeps black at index 0.
        image->blackIsOne_ = false;
        TCCITTCompression::Encode(mask, &image->data_, ccGroup4);
    } else if (compression == icJpeg) {
        // Only the low byte of the document's quality goes to the JPEG coder, while EncodeJPX
        // below gets the full value.
        image->data_ = EncodeJPEG(bitmap, doc.JPEGQuality() & 0xFF);
        image->bitsPerComponent_ = 8;
    } else if (compression == icFlate) {
        // gray_ stays false, so Write declares DeviceRGB at 8 bits.
        image->data_ = FlateRGB(bitmap);
        image->bitsPerComponent_ = 8;
    } else if (compression == icJpx) {
        image->data_ = EncodeJPX(bitmap, doc.JPEGQuality());
        image->gray_ = IsGreyBitmap(bitmap);
        image->bitsPerComponent_ = 8;
        // JPEG 2000 needs PDF 1.5, so the document's version is raised.
        doc.RequireVersion(v15);
    } else {
        // What remains are the CCITT kinds, which can code only two-colour pixels.
        if (!IsMonochrome(bitmap))
            throw Error(MessageText(Msg::CCITTNotMonochrome));
        // With 1 bit per component Write declares DeviceGray; blackIsOne_ from above tells the
        // reader which palette index is black.
        image->bitsPerComponent_ = 1;
        TCCITTCompression::Encode(bitmap, &image->data_, CodingOf(compression));
    }
    return Append(std::move(image));
}

TCodedMask::TCodedMask(const TBitmap& oneBit, TMaskCoding coding, TPDFDocument& doc)
{
    if (coding == TMaskCoding::mcGroup4) {
        *this = TCodedMask(oneBit);
        return;
    }
    // JBIG2 coding changes the document's symbol store, so it needs a document in progress.
    if (!doc.InProgress())
        Raise(Msg::NotActive);
    TJBIG2Mask coded = EncodeJBIG2Mask(oneBit, doc.JBIG2Symbols());
    coding_ = TMaskCoding::mcJBIG2;
    width_ = coded.width;
    height_ = coded.height;
    data_ = std::move(coded.page);
    // The store, serial and end segment tie the mask to this coding, for checks made when it is
    // added.
    store_ = &doc.JBIG2Symbols();
    newSymbolBytes_ = coded.newSymbolBytes;
    usesGlobals_ = coded.usesGlobals;
    serial_ = coded.serial;
    endSegment_ = coded.endSegment;
}

// coding_ keeps its default, mcGroup4.
TCodedMask::TCodedMask(const TBitmap& oneBit)
{
    if (oneBit.Empty() || !IsMonochrome(oneBit))
        Raise(Msg::NotValidImage);
    width_ = oneBit.Width();
    height_ = oneBit.Height();
    TCCITTCompression::Encode(oneBit, &data_, ccGroup4);
}

int TPDFImages::AddStencilMask(const TBitmap& oneBit)
{
    return AddStencilMask(TCodedMask(oneBit));
}

// The mask is taken by value and its coded bytes are moved into the image, so they are not copied
// again.
int TPDFImages::AddStencilMask(TCodedMask mask, int globalsNumber)
{
    auto image = std::make_unique<TPDFImage>();
    image->isMask_ = true;
    image->gray_ = true;
    // Only the coding decides the filter; a Group 4 mask is written with K -1.
    image->compression_ = mask.coding_ == TMaskCoding::mcJBIG2 ? icJBIG2 : icCCITT42;
    image->bitsPerComponent_ = 1;
    image->width_ = mask.width_;
    image->height_ = mask.height_;
    // The coder writes index 0 as black; read back with black as 1, index 1
    // becomes sample 0, the value a stencil mask paints. JBIG2's set pixels
    // come out of its filter as 0 already, so they paint as they are.
    image->blackIsOne_ = mask.coding_ == TMaskCoding::mcGroup4;
    // 0 means none; Write adds /JBIG2Globals only for a positive number.
    image->globalsNumber_ = globalsNumber;
    image->data_ = std::move(mask.data_);
    return Append(std::move(image));
}

int TPDFImages::AddJPEG(TPDFDocument& doc, TJPEGImage jpeg, TImageCompression compression, int maskIndex, bool isMask)
{
    auto image = std::make_unique<TPDFImage>();
    CheckMask(maskIndex, isMask);
    // CheckMask has already refused a mask index given together with isMask; a JPEG cannot be
    // turned into a stencil mask at all.
    if (isMask)
        Raise(Msg::MaskOnlyBitmap);
    image->maskIndex_ = maskIndex;
    image->compression_ = compression;
    image->width_ = jpeg.Width();
    image->height_ = jpeg.Height();
    image->bitsPerComponent_ = 8;
    if (compression == icJpeg) {
        const TJPEGHeader h = jpeg.Header();
        image->gray_ = jpeg.Grayscale();
        // The compressed bytes are moved out of the picture and stored unchanged; for DCTDecode
        // nothing is decoded.
        image->data_ = jpeg.TakeData();
        // Four-component files are CMYK (or YCCK, which the DCT filter turns
        // into CMYK); Adobe's writers store them inverted.
        image->cmyk_ = h.components == 4;
        image->invertedCmyk_ = image->cmyk_ && h.invertedCMYK;
    } else if (compression == icFlate) {
        // The JPEG is decoded and re-coded as RGB bytes; gray_ stays false.
        image->data_ = FlateRGB(jpeg.Decode());
    } else if (compression == icJBIG2) {
        throw Error(kJBIG2MasksOnly);
    } else if (compression == icJpx) {
        const TBitmap decoded = jpeg.Decode();
        image->data_ = EncodeJPX(decoded, doc.JPEGQuality());
        image->gray_ = IsGreyBitmap(decoded);
        doc.RequireVersion(v15);
    } else {
        // The CCITT kinds code one-bit pixels and a JPEG picture has none.
        Raise(Msg::CCITTOnlyBitmap);
    }
    return Append(std::move(image));
}

int TPDFImages::AddJPX(TPDFDocument& doc, TJPXImage jpx, int maskIndex)
{
    // A picture with no bytes or with a zero or negative size is refused before anything is
    // stored.
    if (jpx.Data().empty() || jpx.Width() < 1 || jpx.Height() < 1)
        Raise(Msg::NotValidImage);
    // Passing false allows a stencil mask on the picture, but the picture itself can never be a
    // mask.
    CheckMask(maskIndex, false);
    auto image = std::make_unique<TPDFImage>();
    image->maskIndex_ = maskIndex;
    image->compression_ = icJpx;
    image->width_ = jpx.Width();
    image->height_ = jpx.Height();
    image->bitsPerComponent_ = 8;
    image->gray_ = jpx.Grey();
    image->data_ = jpx.TakeData();
    doc.RequireVersion(v15);
    return Append(std::move(image));
}

int TPDFImages::AddFile(TPDFDocument& doc, const std::string& fileName, TImageCompression compression,
                        int maskIndex, bool isMask, std::int32_t transparent)
{
    std::vector<std::uint8_t> bytes = ReadWholeFile(fileName, "picture");
    // A file that starts with "BM" is read as a bitmap; every other file goes to the JPEG reader.
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M')
        return AddBitmap(doc, LoadBitmapFromBytes(bytes), compression, maskIndex, isMask, transparent);
    return AddJPEG(doc, TJPEGImage::FromBytes(std::move(bytes)), compression, maskIndex, isMask);
}

void TPDFImage::Write(TPDFDocument& doc)
{
    // Write runs once per image, so a mask shared by several images is written only once.
    if (written_)
        return;
    // Masks are written before BeginObject, so their objects are not emitted in the middle of this
    // object's dictionary.
    if (maskIndex_ != -1)
        doc.Images().Item(maskIndex_)->Write(doc);
    if (softMaskIndex_ != -1)
        doc.Images().Item(softMaskIndex_)->Write(doc);
    doc.BeginObject(number_);
    doc.WriteLine("/Type /XObject");
    doc.WriteLine("/Subtype /Image");
    // A stencil mask has no colour space: it paints the current fill colour.
    if (!isMask_) {
        // One-bit and grey images use DeviceGray, four-component JPEGs DeviceCMYK, and all others
        // DeviceRGB.
        if (bitsPerComponent_ == 1 || gray_)
            doc.WriteLine("/ColorSpace /DeviceGray");
        else if (cmyk_)
            doc.WriteLine("/ColorSpace /DeviceCMYK");
        else
            doc.WriteLine("/ColorSpace /DeviceRGB");
    }
    // Reverses each of the four components of an inverted CMYK JPEG.
    if (invertedCmyk_)
        doc.WriteLine("/Decode [1 0 1 0 1 0 1 0]");
    doc.WriteLine("/BitsPerComponent " + std::to_string(bitsPerComponent_));
    doc.WriteLine("/Width " + std::to_string(width_));
    doc.WriteLine("/Height " + std::to_string(height_));
    if (isMask_)
        doc.WriteLine("/ImageMask true");
    if (maskIndex_ != -1)
        doc.WriteLine("/Mask " + std::to_string(doc.Images().Item(maskIndex_)->Number()) + " 0 R");
    if (softMaskIndex_ != -1)
        doc.WriteLine("/SMask " + std::to_string(doc.Images().Item(softMaskIndex_)->Number()) + " 0 R");
    switch (compression_) {
    case icFlate: doc.WriteLine("/Filter /FlateDecode"); break;
    case icJpeg: doc.WriteLine("/Filter /DCTDecode"); break;
    case icJBIG2: doc.WriteLine("/Filter /JBIG2Decode"); break;
    case icJpx: doc.WriteLine("/Filter /JPXDecode"); break;
    default: doc.WriteLine("/Filter [/CCITTFaxDecode]"); break;
    }
    // When encryption changes the length, the stream is encrypted here, before /Length, so the
    // length written is the encrypted one.
    if (!doc.EncryptionKeepsLength()) {
        const std::string stored = doc.EncryptStream(
            std::string_view(reinterpret_cast<const char*>(data_.data()), data_.size()), number_);
        data_.assign(stored.begin(), stored.end());
    }
    doc.WriteLine("/Length " + std::to_string(data_.size()));
    if (compression_ == icCCITT31 || compression_ == icCCITT32 || compression_ == icCCITT42) {
        // K follows ccitt.h: 0 for one-dimensional Group 3, 1 for two-dimensional Group 3, -1 for
        // Group 4.
        const char* k = compression_ == icCCITT31 ? "0" : compression_ == icCCITT32 ? "1" : "-1";
        doc.WriteLine(std::string("/DecodeParms [<</K ") + k + " /Columns " + std::to_string(width_) + " /Rows " +
                      std::to_string(height_) + (blackIsOne_ ? "/BlackIs1 true" : "") + ">>]");
    }
    if (globalsNumber_ > 0)
        doc.WriteLine("/DecodeParms << /JBIG2Globals " + std::to_string(globalsNumber_) + " 0 R >>");
    doc.EndDictionary();
    // When encryption keeps the length, /Length was already right and the bytes are encrypted in
    // place after the dictionary.
    if (doc.EncryptionKeepsLength())
        doc.EncryptInPlace(data_.data(), data_.size(), number_);
    doc.WriteStream(std::string_view(reinterpret_cast<const char*>(data_.data()), data_.size()), false);
    // Swapping with an empty vector frees the capacity, which clear would keep; Data() is empty
    // from here on.
    std::vector<std::uint8_t>().swap(data_);
    doc.EndObject();
    written_ = true;
}

}  // namespace pdf
