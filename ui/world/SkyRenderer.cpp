/*
 * Draws the world's sky with OpenGL in layers: a full-screen sky, the particles as additive points
 * over it, and a half-size blurred copy of those particles added on top as glow. A scene travels
 * from publish() into a staging copy, and render() takes it from there into the copy it draws
 * from; a try-lock guards the staging copy, so neither side waits for the other. create() must
 * have built all four shader programs before render() draws anything, and close() gives the
 * objects back. What each frame did is left in atomics, which figures() gathers.
 */
#include "ui/world/SkyRenderer.h"

#include "ui/shell/Theme.h"
#include "ui/world/SkyShaders.h"

#include <algorithm>
#include <cstring>

namespace gloam
{
    using namespace juce::gl;

    // Both copies start from the same scene, so a render that comes before the first publish()
    // already has something defined to draw.
    SkyRenderer::SkyRenderer (const SkyScene& initialScene)
    {
        staging.copyFrom (initialScene);
        scene.copyFrom (initialScene);
    }

    // The context is gone by now (the view detaches it before it goes): its objects went with it,
    // and what is left here only frees memory.
    SkyRenderer::~SkyRenderer() = default;

    //==============================================================================================
    bool SkyRenderer::publish (const SkyScene& next) noexcept
    {
        // One attempt only: if render() is copying at this moment, the new scene is dropped and
        // false tells the caller so. The acquire here pairs with the release that ends the other
        // side's copy, so the staging scene is never seen half written.
        int expected = 0;
        if (! lock.compare_exchange_strong (expected, 1, std::memory_order_acquire))
            return false;

        staging.copyFrom (next);
        dirty = true;
        lock.exchange (0, std::memory_order_release);
        return true;
    }

    //==============================================================================================
    std::unique_ptr<juce::OpenGLShaderProgram> SkyRenderer::buildProgram (juce::OpenGLContext& context,
                                                                          const char* vertex, const char* fragment)
    {
        // GLSL wants the version directive ahead of all other code, so it is put in front of both
        // sources here and the shader strings must not carry their own.
        const juce::String version ("#version 330 core\n");
        juce::String fragmentSource = version + fragment;
        // The extra line breaks compilation on purpose, which sends create() down its real failure
        // path.
        if (failForTest.load())
            fragmentSource << "\nthis line is not GLSL\n";

        // The program is handed out only once both shaders compile and the link succeeds; on any
        // failure it is destroyed here and the caller gets null.
        auto program = std::make_unique<juce::OpenGLShaderProgram> (context);
        if (! program->addVertexShader (version + vertex) || ! program->addFragmentShader (fragmentSource) || ! program->link())
            return nullptr;

        return program;
    }

    // Looks for the names of known software rasterisers anywhere in the text, ignoring case: "Mesa
    // LLVMpipe" matches through "llvmpipe". An empty name matches none and so counts as hardware.
    bool SkyRenderer::isSoftwareRenderer (const juce::String& rendererName)
    {
        for (const char* word : { "llvmpipe", "softpipe", "swrast", "software rasterizer" })
            if (rendererName.containsIgnoreCase (word))
                return true;

        return false;
    }

    juce::String SkyRenderer::rendererName() const
    {
        // The string is copied out under the lock because create() may be replacing it on another
        // thread.
        const juce::SpinLock::ScopedLockType sl (nameLock);
        return lastRendererName;
    }

    void SkyRenderer::create (juce::OpenGLContext& context)
    {
        {
            // glGetString can return null, which becomes an empty name instead of a string built
            // from a null pointer.
            const auto* reported = reinterpret_cast<const char*> (glGetString (GL_RENDERER));
            auto name = juce::String::fromUTF8 (reported != nullptr ? reported : "");

            // A forced report replaces only the name, which then passes through the same word
            // search as a real one: the first text contains "llvmpipe", the second contains none
            // of the words.
            switch ((RendererReport) reportForTest.load())
            {
                case RendererReport::software: name = "llvmpipe (as the test asked)"; break;
                case RendererReport::hardware: name = "a graphics processor (as the test asked)"; break;
                case RendererReport::asItIs: break;
            }

            softwareRenderer.store (isSoftwareRenderer (name), std::memory_order_release);
            const juce::SpinLock::ScopedLockType sl (nameLock);
            lastRendererName = name;
        }

        // The caller's vertex array binding is remembered and put back below, so building the
        // objects leaves it as it was.
        GLint previousArray = 0;
        glGetIntegerv (GL_VERTEX_ARRAY_BINDING, &previousArray);

        glGenVertexArrays (1, &vertexArray);
        glBindVertexArray (vertexArray);
        glGenBuffers (1, &vertexBuffer);

        skyProgram = buildProgram (context, sky_shaders::fullScreenVertex, sky_shaders::skyFragment);
        spriteProgram = buildProgram (context, sky_shaders::spriteVertex, sky_shaders::spriteFragment);
        blurProgram = buildProgram (context, sky_shaders::fullScreenVertex, sky_shaders::blurFragment);
        compositeProgram = buildProgram (context, sky_shaders::fullScreenVertex, sky_shaders::compositeFragment);

        glBindVertexArray ((GLuint) previousArray);

        // One missing program is enough to keep the renderer from becoming ready. The objects that
        // were built stay alive until close().
        const bool ok = skyProgram != nullptr && spriteProgram != nullptr && blurProgram != nullptr
                        && compositeProgram != nullptr;
        failed.store (! ok, std::memory_order_release);
        ready.store (ok, std::memory_order_release);

        // Each comparison adds 0 or 1: 6 when all went well, 5 when a single program failed to
        // build. The glow buffers do not exist yet; render() counts them in later, up to 8.
        live.store ((skyProgram != nullptr) + (spriteProgram != nullptr) + (blurProgram != nullptr)
                    + (compositeProgram != nullptr) + (vertexArray != 0) + (vertexBuffer != 0));
    }

    // Needs the context still current, since it deletes OpenGL objects. Ready is cleared first so
    // that render() refuses from here on, and the names are set to 0 so that a second call does
    // not delete them again.
    void SkyRenderer::close()
    {
        ready.store (false, std::memory_order_release);

        skyProgram.reset();
        spriteProgram.reset();
        blurProgram.reset();
        compositeProgram.reset();
        glowBufferA.release();
        glowBufferB.release();

        if (vertexBuffer != 0)
        {
            glDeleteBuffers (1, &vertexBuffer);
            vertexBuffer = 0;
        }

        if (vertexArray != 0)
        {
            glDeleteVertexArrays (1, &vertexArray);
            vertexArray = 0;
        }

        live.store (0);
    }

    //==============================================================================================
    bool SkyRenderer::render (juce::OpenGLContext& context, int w, int h)
    {
        // False means nothing was drawn, and the caller has to fill the view some other way.
        // Nothing in the OpenGL state has been touched at that point.
        if (! ready.load (std::memory_order_relaxed) || w < 8 || h < 8)
            return false;

        // If publish() holds the lock, the frame is drawn from the scene taken earlier. Past this
        // block only the render side's own copy is read, so publishing can go on during the
        // drawing.
        int expected = 0;
        if (lock.compare_exchange_strong (expected, 1, std::memory_order_acquire))
        {
            if (dirty)
                scene.copyFrom (staging);
            lock.exchange (0, std::memory_order_release);
        }

        // A negative count stops the whole frame, whereas 0 still draws the sky, just without
        // particles.
        if (scene.spriteCount < 0)
            return false;

        const bool checking = checks.load (std::memory_order_relaxed);
        double startMs = 0.0;
        if (checking)
        {
            // Errors raised earlier by other drawing are discarded, so the tally at the end
            // belongs to this frame alone.
            while (glGetError() != GL_NO_ERROR) {}
            startMs = juce::Time::getMillisecondCounterHiRes();
        }

        // JUCE set the viewport to the surface it draws into: its real size in pixels.
        GLint viewport[4] = {};
        glGetIntegerv (GL_VIEWPORT, viewport);
        const double reportedScale = context.getRenderingScale();
        // Falls back to the logical size times the context's scale when the viewport reports no
        // size.
        const int pw = viewport[2] > 0 ? (int) viewport[2] : (int) (w * reportedScale);
        const int ph = viewport[3] > 0 ? (int) viewport[3] : (int) (h * reportedScale);
        // Physical pixels per logical pixel, taken from the real surface: a view 400 wide on an
        // 800 pixel viewport gives 2.
        const float s = (float) pw / (float) w;

        // The surface being drawn into need not be framebuffer 0, so its name is kept for the
        // return from the glow buffers.
        GLint previousFrameBuffer = 0;
        glGetIntegerv (GL_FRAMEBUFFER_BINDING, &previousFrameBuffer);

        // The sky.
        glBindVertexArray (vertexArray);
        // A scissor rectangle left over from earlier drawing would cut the sky and the glow
        // buffers' clearing, and depth testing could reject their pixels.
        glDisable (GL_DEPTH_TEST);
        glDisable (GL_SCISSOR_TEST);
        glViewport (0, 0, pw, ph);
        glDisable (GL_BLEND);
        skyProgram->use();
        setSkyUniforms (pw, ph);
        drawFullScreenTriangle();

        // With checks on, each part is waited for and timed.
        double mark = startMs;
        auto lap = [&] (std::atomic<double>& into)
        {
            if (! checking)
                return;
            // OpenGL queues its commands; without waiting here the clock would measure only how
            // long it took to issue them.
            glFinish();
            const double t = juce::Time::getMillisecondCounterHiRes();
            into.store (t - mark, std::memory_order_relaxed);
            mark = t;
        };
        lap (skyMs);

        // The particles, once over the sky and once into the glow. One upload serves both.
        const int count = std::min (scene.spriteCount, (std::int32_t) SkyScene::maxSprites);
        if (count > 0)
        {
            glBindBuffer (GL_ARRAY_BUFFER, vertexBuffer);
            glBufferData (GL_ARRAY_BUFFER, (GLsizeiptr) ((size_t) count * sizeof (SkySprite)), scene.sprites.data(), GL_STREAM_DRAW);
            glEnableVertexAttribArray (0);
            glEnableVertexAttribArray (1);
            glEnableVertexAttribArray (2);
            // The offsets tie the shader's inputs to the layout of SkySprite: two floats from x,
            // one at size, four from r. Reordering those fields means changing these lines too.
            glVertexAttribPointer (0, 2, GL_FLOAT, GL_FALSE, sizeof (SkySprite), (const void*) offsetof (SkySprite, x));
            glVertexAttribPointer (1, 1, GL_FLOAT, GL_FALSE, sizeof (SkySprite), (const void*) offsetof (SkySprite, size));
            glVertexAttribPointer (2, 4, GL_FLOAT, GL_FALSE, sizeof (SkySprite), (const void*) offsetof (SkySprite, r));
        }

        glEnable (GL_BLEND);
        // Each particle adds its colour weighted by its alpha, so overlapping ones grow brighter
        // and their drawing order does not matter.
        glBlendFunc (GL_SRC_ALPHA, GL_ONE);
        glEnable (GL_PROGRAM_POINT_SIZE);
        drawSprites (s);
        lap (spritesMs);

        // The glow: the particles again at half size, blurred across and down, added on top.
        const int gw = std::max (8, pw / 2), gh = std::max (8, ph / 2);
        // The buffers are rebuilt only when the size changes. Both always get the same size, so
        // checking the first is enough.
        if (! glowBufferA.isValid() || glowBufferA.getWidth() != gw || glowBufferA.getHeight() != gh)
        {
            glowBufferA.initialise (context, gw, gh);
            glowBufferB.initialise (context, gw, gh);
        }

        glowBufferA.makeCurrentRenderingTarget();
        glViewport (0, 0, gw, gh);
        // The particles are added to what the buffer holds, so without this clear the previous
        // frame's glow would pile up.
        glClearColor (0.0f, 0.0f, 0.0f, 0.0f);
        glClear (GL_COLOR_BUFFER_BIT);
        // Half the scale for a target half as wide, so a particle covers the same part of the
        // picture in both.
        drawSprites (s * 0.5f);

        // Each blur pass writes every pixel of its target unblended, so its target needs no
        // clearing first.
        glowBufferB.makeCurrentRenderingTarget();
        glDisable (GL_BLEND);
        // Two buffers are needed because a pass cannot read the texture it is writing. The
        // particles go from A to B blurred across, then back to A blurred down, overwriting the
        // sharp ones; A is what gets composited.
        blurPass (glowBufferA, 1.0f / (float) gw, 0.0f);

        glowBufferA.makeCurrentRenderingTarget();
        blurPass (glowBufferB, 0.0f, 1.0f / (float) gh);

        // Back to the surface JUCE gave, before the viewport returns to full size; the composite
        // would otherwise land in the glow buffer. The glow time ends here and leaves the
        // composite out.
        glBindFramebuffer (GL_FRAMEBUFFER, (GLuint) previousFrameBuffer);
        lap (glowMs);
        glViewport (0, 0, pw, ph);
        glEnable (GL_BLEND);
        glBlendFunc (GL_ONE, GL_ONE);
        compositeProgram->use();
        glActiveTexture (GL_TEXTURE0);
        glBindTexture (GL_TEXTURE_2D, glowBufferA.getTextureID());
        const auto program = compositeProgram->getProgramID();
        glUniform1i (glGetUniformLocation (program, "uTex"), 0);
        glUniform1f (glGetUniformLocation (program, "uStrength"), 0.85f);
        drawFullScreenTriangle();

        // Leave the state as JUCE's own drawing expects it.
        glDisable (GL_BLEND);
        glDisable (GL_PROGRAM_POINT_SIZE);
        glBindTexture (GL_TEXTURE_2D, 0);
        glBindBuffer (GL_ARRAY_BUFFER, 0);
        glUseProgram (0);
        glBindVertexArray (0);

        frames.fetch_add (1, std::memory_order_relaxed);
        viewportW.store (pw, std::memory_order_relaxed);
        viewportH.store (ph, std::memory_order_relaxed);
        // These repeat the uniform values drawSprites() set: with s = 2, 4 on screen and 2 x 1 = 2
        // in the glow.
        sizeScale.store (2.0f * s, std::memory_order_relaxed);
        glowSizeScale.store (s, std::memory_order_relaxed);
        glowW.store (glowBufferA.getWidth(), std::memory_order_relaxed);
        glowH.store (glowBufferA.getHeight(), std::memory_order_relaxed);
        spritesDrawn.store (count, std::memory_order_relaxed);
        live.store ((skyProgram != nullptr) + (spriteProgram != nullptr) + (blurProgram != nullptr)
                    + (compositeProgram != nullptr) + (vertexArray != 0) + (vertexBuffer != 0)
                    + glowBufferA.isValid() + glowBufferB.isValid());

        if (checking)
        {
            // Waits for the composite as well, so this time spans the whole frame, though not the
            // object count below.
            glFinish();
            renderMs.store (juce::Time::getMillisecondCounterHiRes() - startMs, std::memory_order_relaxed);

            int raised = 0;
            while (glGetError() != GL_NO_ERROR)
                ++raised;
            errors.fetch_add (raised, std::memory_order_relaxed);

            // Every name up to one past the largest in use, of each kind, asked whether it is an
            // object now.
            GLuint b = 0, t = 0, fb = 0, va = 0;
            // The fresh names serve as probes for how far names have been given out. With 9 as the
            // largest, names 1 to 72 are asked about. Each kind skips only its own probe, because
            // the same number may belong to a live object of another kind. The count covers the
            // whole context, not just this renderer's objects.
            glGenBuffers (1, &b);
            glGenTextures (1, &t);
            glGenFramebuffers (1, &fb);
            glGenVertexArrays (1, &va);
            const GLuint last = std::max ({ b, t, fb, va }) + 64;
            int buffers = 0, textures = 0, frameBuffers = 0, programs = 0, arrays = 0;
            for (GLuint name = 1; name < last; ++name)
            {
                buffers += name != b && glIsBuffer (name);
                textures += name != t && glIsTexture (name);
                frameBuffers += name != fb && glIsFramebuffer (name);
                programs += glIsProgram (name);
                arrays += name != va && glIsVertexArray (name);
            }
            glDeleteBuffers (1, &b);
            glDeleteTextures (1, &t);
            glDeleteFramebuffers (1, &fb);
            glDeleteVertexArrays (1, &va);

            liveBuffers.store (buffers, std::memory_order_relaxed);
            liveTextures.store (textures, std::memory_order_relaxed);
            liveFrameBuffers.store (frameBuffers, std::memory_order_relaxed);
            livePrograms.store (programs, std::memory_order_relaxed);
            liveArrays.store (arrays, std::memory_order_relaxed);
        }

        return true;
    }

    // The sky program must already be in use, since glUniform writes to the current program. A
    // name the linker dropped as unused gives location -1, which OpenGL silently ignores.
    void SkyRenderer::setSkyUniforms (int pw, int ph)
    {
        const auto program = skyProgram->getProgramID();
        auto location = [program] (const char* name) { return glGetUniformLocation (program, name); };

        glUniform2f (location ("uRes"), (GLfloat) pw, (GLfloat) ph);
        glUniform1f (location ("uDay"), scene.uDay);
        glUniform1f (location ("uGust"), scene.uGust);
        glUniform1f (location ("uTilt"), scene.uTilt);
        glUniform1f (location ("uFogDensity"), scene.uFogDensity);
        glUniform1f (location ("uFogPhase"), scene.uFogPhase);
        glUniform1f (location ("uHorizonY"), scene.uHorizonY);
        glUniform1f (location ("uThunderLight"), scene.uThunderLight);
        glUniform1f (location ("uTime"), scene.uTime);
        glUniform4f (location ("uCel"), scene.uCel[0], scene.uCel[1], scene.uCel[2], scene.uCel[3]);
        glUniform3f (location ("uInk"), scene.uInk[0], scene.uInk[1], scene.uInk[2]);
        glUniform3f (location ("uSkyNight"), scene.uSkyNight[0], scene.uSkyNight[1], scene.uSkyNight[2]);
        glUniform3f (location ("uSkyDay"), scene.uSkyDay[0], scene.uSkyDay[1], scene.uSkyDay[2]);
        glUniform3f (location ("uSkyGround"), scene.uSkyGround[0], scene.uSkyGround[1], scene.uSkyGround[2]);
    }

    // Relies on render() having bound the vertex array, uploaded the sprites and set the blending;
    // k is the target's pixels per logical pixel. The on-screen and glow draws differ only in k
    // and the bound target.
    void SkyRenderer::drawSprites (float k)
    {
        const int count = std::min (scene.spriteCount, (std::int32_t) SkyScene::maxSprites);
        if (count <= 0)
            return;

        spriteProgram->use();
        glUniform1f (glGetUniformLocation (spriteProgram->getProgramID(), "uSizeScale"), 2.0f * k);
        glDrawArrays (GL_POINTS, 0, count);
    }

    // Blurs the source into whatever target is bound, which must not be the source itself. Of dx
    // and dy one is 0 and the other is one texel, such as 1/400 for a buffer 400 wide, so a pass
    // works along a single axis.
    void SkyRenderer::blurPass (juce::OpenGLFrameBuffer& source, float dx, float dy)
    {
        blurProgram->use();
        glActiveTexture (GL_TEXTURE0);
        glBindTexture (GL_TEXTURE_2D, source.getTextureID());
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Samples past the border repeat the edge pixel; with wrapping, glow at one side would
        // bleed in at the opposite one.
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

        const auto program = blurProgram->getProgramID();
        glUniform1i (glGetUniformLocation (program, "uTex"), 0);
        glUniform2f (glGetUniformLocation (program, "uDir"), dx, dy);
        drawFullScreenTriangle();
    }

    // Sets no vertex data of its own, but a vertex array must be bound, because a core profile
    // context refuses to draw without one.
    void SkyRenderer::drawFullScreenTriangle()
    {
        glDrawArrays (GL_TRIANGLES, 0, 3);
    }

    //==============================================================================================
    SkyRenderer::Figures SkyRenderer::figures() const noexcept
    {
        // Each value is loaded on its own, so a call during a render can mix two frames. Frames
        // and errors are running totals; the times and the counts per object kind keep the values
        // of the last frame drawn with checks on.
        Figures f;
        f.frames = frames.load();
        f.viewportWidth = viewportW.load();
        f.viewportHeight = viewportH.load();
        f.sizeScale = sizeScale.load();
        f.glowSizeScale = glowSizeScale.load();
        f.glowWidth = glowW.load();
        f.glowHeight = glowH.load();
        f.sprites = spritesDrawn.load();
        f.glErrors = errors.load();
        f.liveObjects = live.load();
        f.liveBuffers = liveBuffers.load();
        f.liveTextures = liveTextures.load();
        f.liveFrameBuffers = liveFrameBuffers.load();
        f.livePrograms = livePrograms.load();
        f.liveArrays = liveArrays.load();
        f.renderMs = renderMs.load();
        f.skyMs = skyMs.load();
        f.spritesMs = spritesMs.load();
        f.glowMs = glowMs.load();
        return f;
    }

    //==============================================================================================
    void SkyScene::copyFrom (const SkyScene& other) noexcept
    {
        // Everything up to the sprites, then the valid sprites.
        std::memcpy (this, &other, offsetof (SkyScene, sprites));
        // The count itself is copied unclamped with the fields above, so a negative one still
        // reaches render(); the clamp only bounds the bytes copied here. Sprites beyond the count
        // keep their old contents. A field declared after the sprites would not be copied at all.
        const int count = std::clamp (other.spriteCount, (std::int32_t) 0, (std::int32_t) maxSprites);
        std::memcpy (sprites.data(), other.sprites.data(), (size_t) count * sizeof (SkySprite));
    }

    // Sets only the four theme colours, dropping their alpha; everything else keeps the initial
    // values SkyScene gives it.
    SkyScene SkyScene::defaults (const Theme& theme) noexcept
    {
        auto rgb = [] (juce::Colour c) -> std::array<float, 3>
        {
            return { c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue() };
        };

        SkyScene s;
        s.uInk = rgb (theme.wind);
        s.uSkyNight = rgb (theme.skyNight);
        s.uSkyDay = rgb (theme.skyDay);
        s.uSkyGround = rgb (theme.skyGround);
        return s;
    }
}
