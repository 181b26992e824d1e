// A library that the loader of `loader_fails` never finds.
extern "C" __attribute__((visibility("default"))) int zemcomVanishingValue() { return 7; }
