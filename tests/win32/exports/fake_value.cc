extern "C" int FakeValue() { return 0; }
