// The host of the precompiled headers every test program reuses (gtest,
// gmock and the headers the tests share); it has no tests of its own.
