/*
 * Attaches and detaches an OpenGL context as events of the view come in. A hierarchy change posts
 * a deferred attach, suspend and resume act at once, and a resize starts a countdown that tick
 * runs down through a detach to a fresh attach. These paths share glAttached, the machine's own
 * record; suspend and shutDown also ask the attachment itself, since the two can differ.
 */
#include "ui/world/GlAttachMachine.h"

namespace gloam
{
    GlAttachMachine::GlAttachMachine (GlAttachment& a, bool shouldUseGL)
        : useGL (shouldUseGL), attachment (a)
    {
    }

    GlAttachMachine::~GlAttachMachine() = default;

    void GlAttachMachine::hierarchyChanged()
    {
        if (! useGL || glSuspended || glAttached || attachPending || ! attachment.targetShowing())
            return;

        attachPending = true;

        // A view deleted before the call runs takes the machine with it: the call then does nothing.
        juce::WeakReference<GlAttachMachine> self (this);
        attachment.post ([self]
        {
            if (auto* machine = self.get())
                machine->runPostedAttach();
        });
    }

    void GlAttachMachine::runPostedAttach()
    {
        attachPending = false;

        // The state is tested again because a suspend or a resume may have come while the call
        // waited.
        if (! glAttached && ! glSuspended && attachment.targetShowing())
            attachNow();
    }

    void GlAttachMachine::suspend()
    {
        glSuspended = true;
        reattachCountdown = 0;

        if (glAttached || attachment.contextStillAttached())
        {
            attachment.detachContext();
            glAttached = false;
        }
    }

    void GlAttachMachine::resume()
    {
        glSuspended = false;

        if (useGL && ! glAttached && attachment.targetShowing())
            attachNow();
    }

    void GlAttachMachine::resized()
    {
        if (useGL && glAttached)
            reattachCountdown = resizeCountdown;
    }

    void GlAttachMachine::tick()
    {
        if (reattachCountdown <= 0)
            return;

        --reattachCountdown;

        // From 8, the sixth tick reaches 2 and detaches, and the eighth reaches 0 and attaches.
        // Another resize before the detach starts again at 8; after it, resized does nothing
        // because glAttached is false.
        if (reattachCountdown == 2)
        {
            if (glAttached)
                attachment.detachContext();
            glAttached = false;
        }
        else if (reattachCountdown == 0 && useGL && ! glSuspended && ! glAttached && attachment.targetShowing())
        {
            attachNow();
        }
    }

    void GlAttachMachine::shutDown()
    {
        reattachCountdown = 0;

        if (glAttached || attachment.contextStillAttached())
            attachment.detachContext();

        glAttached = false;
    }

    void GlAttachMachine::giveUp()
    {
        useGL = false;
        shutDown();
    }

    void GlAttachMachine::attachNow()
    {
        attachment.attachContext();
        glAttached = true;
    }
}
