#pragma once

// Registers veskconfig's pictures (":/vesk_config.png" and its siblings)
// once. They live in a static library, whose resource object the linker
// drops unless something refers to it, so every widget that shows one of
// them calls this first.
void ensureConfigResources();
