// No static trace points on Windows: the journal alone records the exchange there.
#pragma once

#define ZEMCOM_PROBE(name, counter, code, value) ((void)0)
#define ZEMCOM_PROBE_TEXT(name, text) ((void)0)
