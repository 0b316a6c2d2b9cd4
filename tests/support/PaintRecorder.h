/*
 * Turns the drawing calls of a paint routine into a list of ops instead of pixels. Rectangles,
 * rectangle lists and lines become paths and go through fillPath; glyphs and images are added to
 * `ops` directly. Each op is worked out against the top of a stack of states (transform, fill,
 * opacity, font, clip) at the moment of the call, so later changes or restores do not alter it.
 * The clip answers questions about visibility but removes nothing from the record. The query
 * methods filter or join `ops` in drawing order.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace testing_support
{
    // One thing a paint routine drew, in the coordinates of the Graphics it was given.
    struct PaintOp
    {
        enum class Kind { fill, glyph, image };

        Kind kind = Kind::fill;
        juce::Colour colour;        // the solid colour it was drawn in (gradients: their first colour)
        juce::Path path;            // fills: the filled area (strokes arrive as their outline)
        juce::Font font;            // glyphs: the font
        juce::juce_wchar character = 0;
        juce::Point<float> origin;  // glyphs: the baseline start

        juce::Rectangle<float> bounds() const { return path.getBounds(); }
    };

    // A line of text as drawn: consecutive glyphs on one baseline in one font and colour.
    // Spaces are not drawn, so they are missing from `text`.
    struct DrawnText
    {
        juce::String text;
        juce::Font font;
        juce::Colour colour;
        float left = 0.0f, right = 0.0f, baseline = 0.0f;
    };

    // A graphics context that draws nothing and records every fill and glyph, so a test can read
    // the colours, shapes and fonts a paint routine used without sampling pixels.
    class PaintRecorder : public juce::LowLevelGraphicsContext
    {
    public:
        explicit PaintRecorder (juce::Rectangle<int> area = { 0, 0, 4096, 4096 })
        {
            // This first state is never popped, so top() has something to return however the calls
            // are nested. `area` serves as the starting clip, which a routine sees when it asks
            // for its clip bounds.
            stack.push_back ({ {}, juce::FillType (juce::Colours::black), 1.0f, juce::Font(), area });
        }

        // In drawing order. Nothing here empties it, so a recorder used for two paints holds the
        // ops of both.
        std::vector<PaintOp> ops;

        std::vector<PaintOp> fills() const  { return ofKind (PaintOp::Kind::fill); }
        std::vector<PaintOp> glyphs() const { return ofKind (PaintOp::Kind::glyph); }

        std::vector<DrawnText> texts() const
        {
            std::vector<DrawnText> out;

            for (const auto& op : ops)
            {
                if (op.kind != PaintOp::Kind::glyph)
                    continue;

                // Only the latest line can be extended, and baselines must match exactly. Glyphs
                // at x 10, 18 and 26 on baseline 40 make one line; another at x 5 lies left of its
                // start and opens a new one. Fills and images in between do not break a line.
                const bool joins = ! out.empty() && out.back().baseline == op.origin.y
                                   && out.back().font == op.font && out.back().colour == op.colour
                                   && op.origin.x >= out.back().left;

                if (! joins)
                    out.push_back ({ {}, op.font, op.colour, op.origin.x, op.origin.x, op.origin.y });

                auto& t = out.back();
                t.text += juce::String::charToString (op.character);
                // The right edge follows the newest glyph: its start plus its width in the font.
                t.right = op.origin.x + op.font.getStringWidthFloat (juce::String::charToString (op.character));
            }

            return out;
        }

        //==============================================================================
        bool isVectorDevice() const override { return false; }
        // The new step is applied before the transform already there, as offsets are given in the
        // caller's current coordinates. Under a scale of 2, an origin of (10, 0) moves the point
        // (0, 0) to (20, 0).
        void setOrigin (juce::Point<int> o) override { top().transform = juce::AffineTransform::translation (o).followedBy (top().transform); }
        void addTransform (const juce::AffineTransform& t) override { top().transform = t.followedBy (top().transform); }
        float getPhysicalPixelScaleFactor() override { return top().transform.getScaleFactor(); }

        bool clipToRectangle (const juce::Rectangle<int>& r) override
        {
            // The clip is kept in the recorder's coordinates, after the transform, and rounded
            // outwards: a 5 x 5 area at the origin under a scale of 1.5 reaches 7.5 and clips to 8
            // x 8.
            top().clip = top().clip.getIntersection (r.toFloat().transformedBy (top().transform).getSmallestIntegerContainer());
            return ! top().clip.isEmpty();
        }

        // A list clips to its bounding box, and exclusions and image masks are ignored, so the
        // clip may be larger than the region asked for. A routine that skips what is clipped
        // therefore draws rather too much than too little.
        bool clipToRectangleList (const juce::RectangleList<int>& list) override { return clipToRectangle (list.getBounds()); }
        void excludeClipRectangle (const juce::Rectangle<int>&) override {}
        void clipToPath (const juce::Path& p, const juce::AffineTransform& t) override { clipToRectangle (p.getBoundsTransformed (t).getSmallestIntegerContainer()); }
        void clipToImageAlpha (const juce::Image&, const juce::AffineTransform&) override {}

        bool clipRegionIntersects (const juce::Rectangle<int>& r) override
        {
            return top().clip.intersects (r.toFloat().transformedBy (top().transform).getSmallestIntegerContainer());
        }

        juce::Rectangle<int> getClipBounds() const override
        {
            // Back through the inverse transform, as callers expect the clip in their own
            // coordinates.
            return stack.back().clip.toFloat().transformedBy (stack.back().transform.inverted()).getSmallestIntegerContainer();
        }

        bool isClipEmpty() const override { return stack.back().clip.isEmpty(); }

        void saveState() override { stack.push_back (stack.back()); }
        void restoreState() override { if (stack.size() > 1) stack.pop_back(); }
        // A layer is only a saved state here; its opacity is not applied to the colours recorded
        // inside it.
        void beginTransparencyLayer (float) override { saveState(); }
        void endTransparencyLayer() override { restoreState(); }

        void setFill (const juce::FillType& f) override { top().fill = f; }
        void setOpacity (float o) override { top().opacity = o; }
        void setInterpolationQuality (juce::Graphics::ResamplingQuality) override {}

        void fillRect (const juce::Rectangle<int>& r, bool) override { fillRect (r.toFloat()); }

        void fillRect (const juce::Rectangle<float>& r) override
        {
            juce::Path p;
            p.addRectangle (r);
            // No transform is passed, because fillPath adds the state's own; passing that one here
            // would apply it twice.
            fillPath (p, {});
        }

        void fillRectList (const juce::RectangleList<float>& list) override
        {
            for (const auto& r : list)
                fillRect (r);
        }

        void fillPath (const juce::Path& p, const juce::AffineTransform& t) override
        {
            PaintOp op;
            op.kind = PaintOp::Kind::fill;
            op.colour = currentColour();
            op.path = p;
            // The shape's own transform comes first, then the state's. It changes the op's copy,
            // so the caller's path stays as it was.
            op.path.applyTransform (t.followedBy (top().transform));
            ops.push_back (op);
        }

        void drawImage (const juce::Image& image, const juce::AffineTransform& t) override
        {
            PaintOp op;
            op.kind = PaintOp::Kind::image;
            // The image's outline stands for it, so bounds() tells where it landed and at what
            // size. The pixels and the colour are not recorded.
            op.path.addRectangle (image.getBounds().toFloat());
            op.path.applyTransform (t.followedBy (top().transform));
            ops.push_back (op);
        }

        void drawLine (const juce::Line<float>& line) override
        {
            juce::Path p;
            p.addLineSegment (line, 1.0f);
            fillPath (p, {});
        }

        void setFont (const juce::Font& f) override { top().font = f; }
        const juce::Font& getFont() override { return top().font; }

        void drawGlyph (int glyphNumber, const juce::AffineTransform& t) override
        {
            PaintOp op;
            op.kind = PaintOp::Kind::glyph;
            op.colour = currentColour();
            op.font = top().font;
            op.character = (juce::juce_wchar) glyphNumber;
            // A glyph starts at (0, 0) in its own space, so transforming that point gives its
            // baseline start.
            op.origin = juce::Point<float>().transformedBy (t.followedBy (top().transform));
            ops.push_back (op);
        }

    private:
        struct State
        {
            juce::AffineTransform transform;
            juce::FillType fill;
            float opacity = 1.0f;
            juce::Font font;
            juce::Rectangle<int> clip;
        };

        std::vector<State> stack;

        State& top() { return stack.back(); }

        juce::Colour currentColour() const
        {
            const auto& s = stack.back();
            auto c = s.fill.isGradient() ? s.fill.gradient->getColour (0) : s.fill.colour;
            // Opacity is folded into the alpha: a colour of alpha 200 at opacity 0.5 is recorded
            // with alpha 100. A test that compares colours must expect the reduced value.
            return s.opacity < 1.0f ? c.withMultipliedAlpha (s.opacity) : c;
        }

        std::vector<PaintOp> ofKind (PaintOp::Kind kind) const
        {
            std::vector<PaintOp> out;

            for (const auto& op : ops)
                if (op.kind == kind)
                    out.push_back (op);

            return out;
        }
    };
}
