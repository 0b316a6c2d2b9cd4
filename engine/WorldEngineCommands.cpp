// The touch commands of the world view, drained at the start of every render.

#include "engine/WorldEngine.h"

void WorldEngine::drainCommands() noexcept
{
}
