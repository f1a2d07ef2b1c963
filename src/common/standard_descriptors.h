#pragma once

// Puts /dev/null on each of descriptors 0, 1 and 2 that is closed, before any
// file is opened, so that no file the run opens takes their place. Each is
// opened the wrong way round (0 for writing, 1 and 2 for reading), so that
// using it still fails as a closed descriptor does.
void occupyClosedStandardDescriptors();
