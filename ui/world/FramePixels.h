#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace gloam
{
// Pixel work done straight on an RGB image the view paints into, with the software renderer's own
// pixel arithmetic. JUCE 7's renderer spends some forty instructions a pixel on an image or colour
// blend (and sets up a clip and an edge table for every small image): the view's full-size blends
// (vignette, thunder flash) and its thousands of small sprites cost a fraction of that here.
namespace framepixels
{
    // Whether a graphics context is JUCE's software renderer (at any scale): one whose pixels a
    // kept frame image drawn at whole pixels becomes.
    bool paintsInSoftware (juce::Graphics& g);

    // Draws a premultiplied ARGB image with its top-left corner at (x, y), at an opacity 0..1, as
    // drawImageAt would; only inside clip. False (nothing drawn) for other image formats.
    bool blendImage (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, const juce::Image& image,
                     int x, int y, float opacity);

    // Fills a rectangle with a colour, as fillRect would; only inside clip.
    void fillRect (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, juce::Rectangle<int> area,
                   juce::Colour colour);
    // The same with a premultiplied pixel (as the renderer blends one it drew itself).
    void fillRect (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, juce::Rectangle<int> area,
                   juce::PixelARGB pixel);

    // Draws black at an alpha per pixel over an RGB frame, as drawing a premultiplied black image
    // would; only inside clip. alphas: three per pixel of the frame (one a channel), row by row.
    void darken (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, const std::vector<juce::uint8>& alphas);

    // A premultiplied ARGB image laid out byte for byte as a frame's pixels (RGB or ARGB), with
    // the share of what lies behind that each byte keeps beside it: drawn at full opacity it is a
    // plain byte loop where the renderer blends pixel by pixel.
    struct LaidOutImage
    {
        int width = 0, height = 0;
        int pixelStride = 0;                      // bytes a pixel, as the frame it was laid out for
        // width * height * pixelStride each, row by row: the colour, and 256 - its pixel's alpha
        // (in 16 bits, the form the blend multiplies in).
        std::vector<juce::uint8> colour;
        std::vector<juce::uint16> behind;

        bool isValid() const noexcept { return width > 0 && height > 0 && pixelStride > 0; }
    };

    // Lays an ARGB image out for frames of this pixel format (RGB or ARGB); the storage is reused
    // when it is large enough. An invalid result for other formats.
    void layOut (const juce::Image& image, juce::Image::PixelFormat frameFormat, LaidOutImage& out);

    // Draws a laid-out image with its top-left corner at (x, y) at opacity 1, as drawImageAt of
    // the image would; only inside clip. False (nothing drawn) when the frame's format is not the
    // one it was laid out for.
    bool blendLaidOut (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, const LaidOutImage& image,
                       int x, int y);

    // Sets a rectangle of an ARGB frame to transparent black (nothing for other formats).
    void clearLayer (const juce::Image::BitmapData& frame, juce::Rectangle<int> area);

    // Shapes made of vertical spans, one or more per pixel column: bands between two edges that run
    // across the view, and strokes along lines that do (the world's layers are drawn along time,
    // left to right). Each pixel is blended once per span at the share of its area the span covers,
    // as an anti-aliased path fill covers it, within a level or two at the edges. The renderer's own
    // path fill costs a stroker outline and an edge-table entry per pixel of a thin line; this is a
    // few instructions a pixel. The storage is kept from one shape to the next. Message thread only.
    class ColumnSpans
    {
    public:
        // Starts gathering a shape for a frame this wide.
        void begin (int frameWidth);

        // Starts gathering a steep shape given with x and y swapped, for a frame this tall: its
        // spans lie along the frame's rows, and the wholly covered middle of a long row span is
        // one run of bytes. Its edges keep closer to the renderer's where a line is steep, but a
        // thin steep stroke costs more this way (a span for each row it crosses instead of each
        // column, with as many edge pixels), so the view's strokes do not use it.
        void beginAlongRows (int frameHeight);

        // Adds a closed polygon that is one band across x (its outline meets every vertical line at
        // most twice). False, and nothing added, for any other polygon.
        bool addPolygon (const juce::Point<float>* points, int count);

        // Adds a stroke of this thickness along an open polyline; where it turns back in x it is cut
        // into pieces, and a piece that hardly moves in x is a vertical bar. Each piece reaches
        // endReach beyond its ends (a round cap's area for a rounded stroke).
        void addPolyline (const juce::Point<float>* points, int count, float thickness, float endReach);

        // Adds a stroke along the polyline here and another of its own thickness and reach to
        // `other` (begun for the same width), as addPolyline to each would, going along the line
        // once for both. Nothing is added to either when the widths differ.
        void addPolylines (const juce::Point<float>* points, int count, float thickness, float endReach,
                           ColumnSpans* other, float otherThickness, float otherReach);

        // Blends the gathered shape into the frame in one colour (only inside clip), and empties it.
        void fill (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, juce::Colour colour);

        bool isEmpty() const noexcept { return spans.empty(); }

    private:
        // A span's upper and lower edges as straight lines across its column (y at its left and
        // right sides), and the share of the column's width it covers.
        struct Span
        {
            int column;
            float top0, top1, bottom0, bottom1, width;
        };

        void addSpan (const Span& span);
        void addPiece (const juce::Point<float>* points, int count, int direction, float thickness, float endReach,
                       ColumnSpans* other, float otherThickness, float otherReach);
        void addBar (float x, float y0, float y1, float thickness);

        int width = 0;                                      // columns (rows when along rows)
        bool alongRows = false;
        std::vector<Span> spans;
        std::vector<int> lastSpan;                          // per column: its latest span, -1 for none
        std::vector<int> innerTop, innerBottom;             // per column: rows wholly inside, left for later
        std::vector<float> edgeA, edgeB;                    // an edge's y at each column side
        std::vector<juce::Point<float>> forward, backward;  // a piece's or polygon side's points in growing x
    };

    // An ARGB image laid out for blending into an RGB frame a byte at a time: each pixel's
    // premultiplied channels in the frame's order, and its alpha once per channel, each in 16 bits
    // as the byte times 256 (the form the blend multiplies in). Made again only when the image changes.
    struct RgbSprite
    {
        void prepare (const juce::Image& image);

        int width = 0, height = 0;              // the image's
        // The part of the image that draws anything: the rows and columns of wholly clear pixels
        // around it leave the frame as it is, and are not kept.
        int left = 0, top = 0, columns = 0, rows = 0;
        std::vector<juce::uint16> colour, alpha;
        juce::ImagePixelData::Ptr source;
    };

    // Draws a prepared image with its top-left corner at (x, y), at an opacity 0..1, with the same
    // pixels as blendImage gives (and drawImageAt); only inside clip. False (nothing drawn) unless
    // the frame is RGB of three bytes a pixel.
    bool blendSprite (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, const RgbSprite& sprite,
                      int x, int y, float opacity);

    // Columns of the frame, each filled from top to bottom in a colour of its own, as a fillRect
    // of each would fill it; done row by row across them. The storage is kept.
    class ColumnFills
    {
    public:
        // Starts with these columns, all clear.
        void begin (int firstColumn, int count);
        void set (int column, juce::Colour colour);
        // Fills rows top..bottom - 1 of the columns (only inside clip); RGB frames of three bytes a
        // pixel, else false and nothing drawn.
        bool fill (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, int top, int bottom) const;

    private:
        int first = 0, count = 0;
        std::vector<juce::uint8> colour;            // per channel: premultiplied colour
        std::vector<std::uint16_t> behind;          // and 256 - its alpha
    };

    // Draws a laid-out image over an RGB frame with its top-left corner at (x, y) and again every
    // image height further down, as blendLaidOut at y, y + height, ... would, then darkens the
    // frame as darken does with these alphas: both in one pass over the frame; only inside clip.
    // False (nothing drawn) unless frame and image are RGB and the alphas are the frame's size.
    bool blendLaidOutDownAndDarken (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip,
                                    const LaidOutImage& image, int x, int y, const std::vector<juce::uint8>& alphas);
    // Small closed polygons that do not cross themselves (a particle's streak: a line segment's
    // rectangle), each blended in one colour at the share of every pixel's area it covers, worked
    // out exactly from its edges. The renderer fills each with an edge table and storage of its
    // own; its share differs from this by a level or so. The storage is kept. Message thread only.
    class SmallShapes
    {
    public:
        // Room for the largest polygon from the start: no paint makes storage for one.
        SmallShapes() { cover.reserve ((size_t) ((largest + 3) * (largest + 2))); }

        // Fills the polygon (only inside clip); false, and nothing drawn, for frames that are not
        // RGB or ARGB, or for a polygon wider or taller than `largest` pixels.
        bool fill (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, const juce::Point<float>* points,
                   int count, juce::Colour colour);

        static constexpr int largest = 96;

    private:
        std::vector<float> cover;   // per pixel of the shape's box: its change of coverage from the left
    };

    // One row of premultiplied ARGB pixels (columns x .. x + width - 1) laid out for a frame's
    // pixels (RGB or ARGB), to be blended whole into many rows: a rectangle whose rows are all
    // alike (a colour, or a gradient along x) drawn as one row repeated. The storage is kept.
    struct RowPattern
    {
        // Takes `count` pixels, the first for column `column`; nothing for other frame formats.
        void set (const juce::PixelARGB* pixels, int column, int count, juce::Image::PixelFormat frameFormat);

        // Blends the row into the frame's rows top..bottom - 1 at opacity 1, as a whole-pixel
        // drawImageAt of it would (and as the renderer blends each pixel of the fill it was read
        // from); only inside clip. False (nothing drawn) when the frame's format is not the one
        // it was set for.
        bool blendDown (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, int top, int bottom) const;

        int x = 0, width = 0;
        int pixelStride = 0;                      // bytes a pixel, as the frame it was set for
        std::vector<juce::uint8> colour;          // width * pixelStride: the source bytes
        std::vector<juce::uint16> behind;         // and 256 - their pixel's alpha, for each
    };
}
}
