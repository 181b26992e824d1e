// A program that needs a library its loader never finds (vanishing_library.cpp): the system
// starts it, and its dynamic loader ends it at once with status 127, before main.
extern "C" int zemcomVanishingValue();

int main() { return zemcomVanishingValue(); }
