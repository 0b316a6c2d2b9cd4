#include <benchmark/benchmark.h>

#include "bench/ScenePaintRig.h"
#include "tests/support/ImageDifference.h"
#include "ui/world/FramePixels.h"

#include <cairo.h>
#include <pixman.h>

#include <chrono>
#include <map>

using namespace scene_bench;

// Our own pixel routines against well-kept rasterisers from Debian's packages, on the same work:
// what one live paint of the heaviest weather (1200 x 700) draws on the view's frame image, replayed.
//
//   lines:  every band and stroke of the layers (rain bands, wind, insects, water, horizon, bolts,
//           the highlights' re-draws): our column spans on the RGB frame; cairo 1.16 (its own
//           scan converter, pixman underneath) on an RGB24 surface (32 bits a pixel: cairo has no
//           24-bit format); JUCE's renderer's path fill and stroke.
//   images: every image stamped at whole pixels (rain hits, ring events, fireflies' glows, the NOW
//           dots' glows, a finger's marks) at its opacity: our prepared sprites on the RGB frame;
//           pixman 0.42 OVER with a solid mask for the opacity (its SSE2 over_8888_n_8888) on
//           x8r8g8b8, and on packed 24-bit r8g8b8 (the frame's own format); JUCE's drawImageAt.
//   grain:  the film grain tiled over the whole frame and the vignette's darkening: our one pass
//           over the RGB frame; pixman's tiled OVER plus OVER of black through the vignette's
//           alpha as a mask, on x8r8g8b8; JUCE's tiled image fill and image draw.
//
// Each is timed over many replays (median ms per replay) and its picture compared with JUCE's
// (largest difference of a channel, pixels more than 3 levels apart).
namespace
{
    struct Recorded : WorldCanvas::DrawListener
    {
        struct Lines
        {
            juce::Path path;
            juce::Colour colour;
            bool stroked = false;
            juce::PathStrokeType stroke { 1.0f };
        };
        struct Stamp
        {
            juce::Image image;
            int x = 0, y = 0;
            float opacity = 1.0f;
        };
        std::vector<Lines> shapes;
        std::vector<Stamp> stamps;

        void lines (const juce::Path& path, juce::Colour colour, const juce::PathStrokeType* stroke) override
        {
            Lines l;
            l.path = path;
            l.colour = colour;
            l.stroked = stroke != nullptr;
            if (stroke != nullptr)
                l.stroke = *stroke;
            shapes.push_back (l);
        }

        void image (const juce::Image& image, int x, int y, float opacity) override { stamps.push_back ({ image, x, y, opacity }); }
    };

    // The storm's picture after a live start, and what its next paint draws.
    struct Fixture
    {
        juce::Image picture;
        Recorded recorded;
        juce::Image grain, vignette, shadeMask;
        gloam::framepixels::LaidOutImage grainStrip;
        std::vector<juce::uint8> shade;

        Fixture()
        {
            PaintRig::Options options;
            options.storm = true;
            options.software = true;
            PaintRig rig (options);
            rig.paintFirstFrames();
            rig.step();
            rig.canvas->setDrawListenerForBench (&recorded);
            rig.paint();
            rig.canvas->setDrawListenerForBench (nullptr);
            picture = rig.image.createCopy();
            grain = rig.canvas->grainImage();

            // The view's vignette: clear black at (0.5 W, 0.45 H) to black at alpha 102 at (0, H).
            vignette = juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
            juce::Graphics v (vignette);
            v.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha ((juce::uint8) 0), 0.5f * width, 0.45f * height,
                                                     juce::Colours::black.withAlpha ((juce::uint8) 102), 0.0f, (float) height, true));
            v.fillAll();

            // As the view keeps them for its own pass: the grain tiled along a strip a tile wider
            // than the frame, laid out, and the vignette's alpha once a byte; for pixman the
            // vignette's alpha as an 8-bit mask.
            const int tile = grain.getWidth();
            juce::Image tiled (juce::Image::ARGB, width + tile, tile, true, juce::SoftwareImageType());
            {
                juce::Graphics s (tiled);
                for (int x = 0; x < tiled.getWidth(); x += tile)
                    s.drawImageAt (grain, x, 0);
            }
            gloam::framepixels::layOut (tiled, juce::Image::RGB, grainStrip);
            shade.resize ((size_t) (width * height * 3));
            shadeMask = juce::Image (juce::Image::SingleChannel, width, height, true, juce::SoftwareImageType());
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                {
                    const auto a = vignette.getPixelAt (x, y).getAlpha();
                    shadeMask.setPixelAt (x, y, juce::Colours::black.withAlpha (a));
                    for (int c = 0; c < 3; ++c)
                        shade[(size_t) ((y * width + x) * 3 + c)] = a;
                }
        }
    };

    const Fixture& fixture()
    {
        static const Fixture f;
        return f;
    }

    juce::Image convert (const juce::Image& image, juce::Image::PixelFormat format)
    {
        return image.convertedToFormat (format).createCopy();
    }

    // A pixman image over a JUCE image's pixels (which must outlive it).
    pixman_image_t* pixmanOf (const juce::Image& image, pixman_format_code_t format)
    {
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
        return pixman_image_create_bits (format, image.getWidth(), image.getHeight(), reinterpret_cast<uint32_t*> (data.data),
                                         data.lineStride);
    }

    // Reads a path of straight lines back, a sub-path at a time.
    template <typename Use>
    void forEachSubPath (const juce::Path& path, Use&& use)
    {
        std::vector<juce::Point<float>> points;
        bool closed = false;
        auto flush = [&] { if (! points.empty()) use (points, closed); points.clear(); closed = false; };
        for (juce::Path::Iterator it (path); it.next();)
        {
            if (it.elementType == juce::Path::Iterator::startNewSubPath) { flush(); points.push_back ({ it.x1, it.y1 }); }
            else if (it.elementType == juce::Path::Iterator::lineTo) points.push_back ({ it.x1, it.y1 });
            else if (it.elementType == juce::Path::Iterator::closePath)
            {
                // Stroked, a closed sub-path runs back to its first point (as the view reads it).
                if (! points.empty())
                    points.push_back (points.front());
                closed = true;
                flush();
            }
        }
        flush();
    }

    float endReach (const juce::PathStrokeType& type)
    {
        const float half = type.getStrokeThickness() * 0.5f;
        return type.getEndStyle() == juce::PathStrokeType::rounded ? half * 0.7853982f
             : type.getEndStyle() == juce::PathStrokeType::square  ? half : 0.0f;
    }

    //==============================================================================================
    enum class Engine { ours, library, library24, juce };

    // Not inlined: callgrind counts each engine's instructions on its own (--toggle-collect).
    __attribute__ ((noinline)) void drawLines (Engine engine, juce::Image& target)
    {
        const auto& shapes = fixture().recorded.shapes;
        const juce::Rectangle<int> clip (target.getWidth(), target.getHeight());

        if (engine == Engine::ours)
        {
            // As the view draws them: a shape that is no band is left to JUCE's renderer.
            static gloam::framepixels::ColumnSpans spans;
            juce::Graphics g (target);
            const juce::Image::BitmapData data (target, juce::Image::BitmapData::readWrite);
            for (const auto& s : shapes)
            {
                spans.begin (target.getWidth());
                bool bands = true;
                forEachSubPath (s.path, [&] (std::vector<juce::Point<float>>& points, bool closed)
                {
                    if (s.stroked)
                    {
                        spans.addPolyline (points.data(), (int) points.size(), s.stroke.getStrokeThickness(), endReach (s.stroke));
                        return;
                    }
                    if (closed)
                        points.pop_back();
                    bands = bands && spans.addPolygon (points.data(), (int) points.size());
                });
                if (bands)
                {
                    spans.fill (data, clip, s.colour);
                    continue;
                }
                spans.begin (target.getWidth());
                g.setColour (s.colour);
                g.fillPath (s.path);
            }
            return;
        }

        if (engine == Engine::library)
        {
            const juce::Image::BitmapData data (target, juce::Image::BitmapData::readWrite);
            auto* surface = cairo_image_surface_create_for_data (data.data, CAIRO_FORMAT_RGB24, target.getWidth(), target.getHeight(), data.lineStride);
            auto* cr = cairo_create (surface);
            for (const auto& s : shapes)
            {
                forEachSubPath (s.path, [&] (std::vector<juce::Point<float>>& points, bool closed)
                {
                    cairo_move_to (cr, points[0].x, points[0].y);
                    for (size_t i = 1; i < points.size(); ++i)
                        cairo_line_to (cr, points[i].x, points[i].y);
                    if (closed)
                        cairo_close_path (cr);
                });
                cairo_set_source_rgba (cr, s.colour.getFloatRed(), s.colour.getFloatGreen(), s.colour.getFloatBlue(), s.colour.getFloatAlpha());
                if (s.stroked)
                {
                    cairo_set_line_width (cr, s.stroke.getStrokeThickness());
                    cairo_set_line_join (cr, s.stroke.getJointStyle() == juce::PathStrokeType::curved ? CAIRO_LINE_JOIN_ROUND
                                           : s.stroke.getJointStyle() == juce::PathStrokeType::beveled ? CAIRO_LINE_JOIN_BEVEL
                                                                                                       : CAIRO_LINE_JOIN_MITER);
                    cairo_set_line_cap (cr, s.stroke.getEndStyle() == juce::PathStrokeType::rounded ? CAIRO_LINE_CAP_ROUND
                                          : s.stroke.getEndStyle() == juce::PathStrokeType::square ? CAIRO_LINE_CAP_SQUARE
                                                                                                   : CAIRO_LINE_CAP_BUTT);
                    cairo_stroke (cr);
                }
                else
                {
                    cairo_fill (cr);
                }
            }
            cairo_destroy (cr);
            cairo_surface_flush (surface);
            cairo_surface_destroy (surface);
            return;
        }

        juce::Graphics g (target);
        for (const auto& s : shapes)
        {
            g.setColour (s.colour);
            if (s.stroked)
                g.strokePath (s.path, s.stroke);
            else
                g.fillPath (s.path);
        }
    }

    // Not inlined: callgrind counts each engine's instructions on its own (--toggle-collect).
    __attribute__ ((noinline)) void drawImages (Engine engine, juce::Image& target)
    {
        const auto& stamps = fixture().recorded.stamps;
        const juce::Rectangle<int> clip (target.getWidth(), target.getHeight());

        if (engine == Engine::ours)
        {
            static std::map<juce::ImagePixelData*, gloam::framepixels::RgbSprite> prepared;
            const juce::Image::BitmapData data (target, juce::Image::BitmapData::readWrite);
            for (const auto& s : stamps)
            {
                auto& sprite = prepared[s.image.getPixelData()];
                sprite.prepare (s.image);
                gloam::framepixels::blendSprite (data, clip, sprite, s.x, s.y, s.opacity);
            }
            return;
        }

        if (engine == Engine::library || engine == Engine::library24)
        {
            static std::map<juce::ImagePixelData*, pixman_image_t*> sources;
            static std::array<pixman_image_t*, 256> masks {};
            auto* dest = pixmanOf (target, engine == Engine::library ? PIXMAN_x8r8g8b8 : PIXMAN_r8g8b8);
            for (const auto& s : stamps)
            {
                auto& source = sources[s.image.getPixelData()];
                if (source == nullptr)
                    source = pixmanOf (s.image, PIXMAN_a8r8g8b8);
                const auto level = juce::Colours::black.withAlpha (s.opacity).getAlpha();
                auto& mask = masks[level];
                if (mask == nullptr)
                {
                    const pixman_color_t colour { 0, 0, 0, (uint16_t) (level * 257) };
                    mask = pixman_image_create_solid_fill (&colour);
                }
                pixman_image_composite32 (PIXMAN_OP_OVER, source, mask, dest, 0, 0, 0, 0, s.x, s.y,
                                          s.image.getWidth(), s.image.getHeight());
            }
            pixman_image_unref (dest);
            return;
        }

        juce::Graphics g (target);
        for (const auto& s : stamps)
        {
            g.setOpacity (s.opacity);
            g.drawImageAt (s.image, s.x, s.y);
        }
    }

    // Not inlined: callgrind counts each engine's instructions on its own (--toggle-collect).
    __attribute__ ((noinline)) void drawGrain (Engine engine, juce::Image& target, int ox, int oy)
    {
        const auto& f = fixture();
        const int w = target.getWidth(), h = target.getHeight();

        if (engine == Engine::ours)
        {
            const juce::Image::BitmapData data (target, juce::Image::BitmapData::readWrite);
            gloam::framepixels::blendLaidOutDownAndDarken (data, { w, h }, f.grainStrip, -ox, -oy, f.shade);
            return;
        }

        if (engine == Engine::library)
        {
            auto* grain = pixmanOf (f.grain, PIXMAN_a8r8g8b8);
            pixman_image_set_repeat (grain, PIXMAN_REPEAT_NORMAL);
            auto* shade = pixmanOf (f.shadeMask, PIXMAN_a8);
            const pixman_color_t opaque { 0, 0, 0, 0xffff };
            auto* black = pixman_image_create_solid_fill (&opaque);
            auto* dest = pixmanOf (target, PIXMAN_x8r8g8b8);
            pixman_image_composite32 (PIXMAN_OP_OVER, grain, nullptr, dest, ox, oy, 0, 0, 0, 0, w, h);
            pixman_image_composite32 (PIXMAN_OP_OVER, black, shade, dest, 0, 0, 0, 0, 0, 0, w, h);
            for (auto* image : { dest, black, shade, grain })
                pixman_image_unref (image);
            return;
        }

        juce::Graphics g (target);
        g.saveState();
        g.setTiledImageFill (f.grain, -ox, -oy, 1.0f);
        g.fillAll();
        g.restoreState();
        g.drawImageAt (f.vignette, 0, 0);
    }

    //==============================================================================================
    void replay (benchmark::State& state, int work, Engine engine)
    {
        const auto& f = fixture();
        const auto format = engine == Engine::library ? juce::Image::ARGB : juce::Image::RGB;
        auto target = convert (f.picture, format);

        auto once = [&] (juce::Image& into)
        {
            if (work == 0)
                drawLines (engine, into);
            else if (work == 1)
                drawImages (engine, into);
            else
                drawGrain (engine, into, 37, 81);
        };

        std::vector<double> times;
        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            once (target);
            const double s = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime (s);
            times.push_back (s * 1000.0);
        }
        state.counters["median_ms"] = median (times);
        state.counters["shapes"] = work == 0 ? (double) f.recorded.shapes.size() : work == 1 ? (double) f.recorded.stamps.size() : 1.0;

        // The picture of one replay against JUCE's (not under callgrind, which counts the replays).
        if (paintsPerRun (0) > 0)
            return;
        auto mine = convert (f.picture, format), reference = convert (f.picture, juce::Image::RGB);
        once (mine);
        if (work == 0)
            drawLines (Engine::juce, reference);
        else if (work == 1)
            drawImages (Engine::juce, reference);
        else
            drawGrain (Engine::juce, reference, 37, 81);
        const auto d = testing_support::imageDifference (convert (mine, juce::Image::RGB), reference);
        state.counters["largest_vs_juce"] = d.largest;
        state.counters["over3_vs_juce"] = d.over3;
    }
}

static void BM_RasteriserLines (benchmark::State& state) { replay (state, 0, (Engine) state.range (0)); }
static void BM_RasteriserImages (benchmark::State& state) { replay (state, 1, (Engine) state.range (0)); }
static void BM_RasteriserGrain (benchmark::State& state) { replay (state, 2, (Engine) state.range (0)); }

// engine: 0 ours, 1 cairo or pixman (32-bit frame), 2 pixman on the 24-bit frame, 3 JUCE.
BENCHMARK (BM_RasteriserLines)->ArgName ("engine")->Arg (0)->Arg (1)->Arg (3)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (paintsPerRun (100));
BENCHMARK (BM_RasteriserImages)->ArgName ("engine")->Arg (0)->Arg (1)->Arg (2)->Arg (3)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (paintsPerRun (100));
BENCHMARK (BM_RasteriserGrain)->ArgName ("engine")->Arg (0)->Arg (1)->Arg (3)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (paintsPerRun (100));
