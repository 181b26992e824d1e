// An event point: one exchange event, to the journal (when a reader wants it) and to the
// system's tracers (a static probe of the same name). `instance` is anything with journal().
//
//   ZEMCOM_EVENT(instance, framePublished, counter, code, value);
//   ZEMCOM_EVENT_TEXT(instance, noticeSent, counter, code, value, text);
//
// The names are those of ZEMCOM_JOURNAL_EVENTS. The arguments are evaluated whether or not
// anyone listens, so they must be cheap; a duration is measured only while the journal is on
// (Journal::startTime, Journal::since) and is 0 otherwise.
#pragma once

#include "journal/journal.h"
#include "platform/trace_probe.h"

#define ZEMCOM_EVENT_TEXT(instance, name, counter, code, value, text)                  \
  do {                                                                                 \
    ZEMCOM_PROBE(name, counter, code, value);                                          \
    ::zemcom::journal::Journal& zemcomJournal = (instance).journal();                  \
    if (zemcomJournal.on()) {                                                          \
      zemcomJournal.write(::zemcom::journal::Event::name, counter, code, value, text); \
    }                                                                                  \
  } while (false)

#define ZEMCOM_EVENT(instance, name, counter, code, value) \
  ZEMCOM_EVENT_TEXT(instance, name, counter, code, value, {})
