#pragma once

#include "ui/world/SkyScene.h"

#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <memory>

namespace gloam
{
    // Draws, on JUCE's OpenGL thread, what lies behind the world view's own painting: the sky,
    // stars, sun or moon, the glow behind the wind, fog, thunder light, and the particles as soft
    // point sprites with a blurred glow at half size. It draws from a scene the view's tick hands
    // over: the tick tries a spin lock once and drops its scene when the OpenGL thread holds it;
    // the OpenGL thread tries once and draws its previous scene when the tick holds it. Neither
    // ever waits.
    //
    // A context that cannot build the programs (a shader that does not compile or link, a driver
    // without "#version 330 core") draws nothing here and reports it: the view then paints its
    // software sky over the context instead.
    class SkyRenderer
    {
    public:
        explicit SkyRenderer (const SkyScene& initialScene);
        ~SkyRenderer();

        //==========================================================================================
        // Message thread: offers a scene; false (and the scene dropped) when the lock is busy.
        bool publish (const SkyScene& scene) noexcept;

        //==========================================================================================
        // OpenGL thread, the context current.
        void create (juce::OpenGLContext& context);
        // w, h: the view's size in logical px. The pixel size is the viewport JUCE set for the
        // frame: under a scaled editor JUCE 7 reports a rendering scale of 1 while its surface
        // is larger, so the scale is taken from the real size. False when it drew nothing.
        bool render (juce::OpenGLContext& context, int w, int h);
        void close();

        //==========================================================================================
        // Any thread.
        bool isReady() const noexcept { return ready.load (std::memory_order_acquire); }
        // The last context's programs failed to build: nothing is drawn here until the next one.
        bool hasFailed() const noexcept { return failed.load (std::memory_order_acquire); }

        // Tests: the next contexts build a fragment stage that does not compile.
        void setShaderFailureForTest (bool fail) noexcept { failForTest.store (fail); }

        // Whether a context's GL_RENDERER names a rasteriser that runs on the processor: Mesa's
        // llvmpipe, softpipe and swrast, or a "Software Rasterizer".
        static bool isSoftwareRenderer (const juce::String& rendererName);
        // The last context's renderer runs on the processor (known once it is ready or failed).
        bool rendererIsSoftware() const noexcept { return softwareRenderer.load (std::memory_order_acquire); }
        // The last context's GL_RENDERER (empty before the first).
        juce::String rendererName() const;

        // Tests: what the next contexts report as their renderer instead of their own.
        enum class RendererReport { asItIs, software, hardware };
        void setRendererReportForTest (RendererReport report) noexcept { reportForTest.store ((int) report); }

        // What the last frame did, for tests and the benchmark. With checks on, every frame also
        // counts the OpenGL errors its own calls raised, counts the objects alive in the context
        // (a leak would make them grow) and waits for its drawing to finish, so that its time is
        // the whole of its work.
        struct Figures
        {
            int frames = 0;
            int viewportWidth = 0, viewportHeight = 0;
            float sizeScale = 0, glowSizeScale = 0;     // uSizeScale of the two sprite passes
            int glowWidth = 0, glowHeight = 0;
            int sprites = 0;
            int glErrors = 0;                            // summed over every checked frame
            int liveObjects = 0;                         // programs, buffers, arrays, glow targets
            // OpenGL objects alive in the context (JUCE's own among them), counted by name.
            int liveBuffers = 0, liveTextures = 0, liveFrameBuffers = 0, livePrograms = 0, liveArrays = 0;
            double renderMs = 0;                         // the last checked frame
            double skyMs = 0, spritesMs = 0, glowMs = 0;  // its parts: sky, sprites, glow and blur
        };

        void setChecksForTest (bool on) noexcept { checks.store (on); }
        Figures figures() const noexcept;

    private:
        std::unique_ptr<juce::OpenGLShaderProgram> buildProgram (juce::OpenGLContext& context, const char* vertex,
                                                                 const char* fragment);
        void setSkyUniforms (int pw, int ph);
        void drawSprites (float k);
        void blurPass (juce::OpenGLFrameBuffer& source, float dx, float dy);
        void drawFullScreenTriangle();
        void countObjects (int delta) noexcept { live.fetch_add (delta, std::memory_order_relaxed); }

        std::atomic<int> lock { 0 };
        SkyScene staging, scene;
        bool dirty = false;

        std::atomic<bool> ready { false }, failed { false }, failForTest { false }, checks { false };
        std::atomic<bool> softwareRenderer { false };
        std::atomic<int> reportForTest { 0 };
        mutable juce::SpinLock nameLock;
        juce::String lastRendererName;

        juce::OpenGLFrameBuffer glowBufferA, glowBufferB;
        std::unique_ptr<juce::OpenGLShaderProgram> skyProgram, spriteProgram, blurProgram, compositeProgram;
        unsigned int vertexArray = 0, vertexBuffer = 0;

        std::atomic<int> frames { 0 }, viewportW { 0 }, viewportH { 0 }, glowW { 0 }, glowH { 0 }, spritesDrawn { 0 },
            errors { 0 }, live { 0 };
        std::atomic<float> sizeScale { 0 }, glowSizeScale { 0 };
        std::atomic<int> liveBuffers { 0 }, liveTextures { 0 }, liveFrameBuffers { 0 }, livePrograms { 0 }, liveArrays { 0 };
        std::atomic<double> renderMs { 0 }, skyMs { 0 }, spritesMs { 0 }, glowMs { 0 };

        JUCE_DECLARE_NON_COPYABLE (SkyRenderer)
    };
}
