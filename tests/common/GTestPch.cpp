// The host of the precompiled gtest and gmock headers every test program
// reuses; it has no tests of its own.
