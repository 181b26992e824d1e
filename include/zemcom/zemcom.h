/*
 * zemcom: the bridge between a navigation host and its POI companion.
 *
 * Both programs load this library. It shares one fixed-layout record, the StatusBlock,
 * between them, carries frames, taps, commands and settings across, and finds and starts
 * the companion.
 *
 * Every record below is a format shared with programs that are not built together with
 * this library: offsets, widths and gaps are fixed and checked at compile time at the end
 * of this header. Never reorder, resize or pad a field. All values are little-endian.
 *
 * Texts are UTF-16 code units ended by a 0 unit. A text field holds 500 units including
 * the terminator, so at most 499 units of text.
 *
 * No entry point reports an error: an operation either does its work, or does nothing and
 * returns (a lock not obtained in time, access words that do not match), or returns a flag
 * or a request result. When the library could not open its shared objects at load (Linux),
 * it stays inert: it behaves as a library whose peer never comes (blocking calls block without
 * using the processor, requests wait their 5000 ms and return 0), DLL_GetVersion reports
 * module version 0, and ZEMCOM_DEBUG=1 in the environment prints the reason on standard error.
 * Nothing reaches another process then; within the process the exchange works as in a live
 * library (a request of the process reaches its own HX_CommandHandler). On Windows such a load
 * fails, as the platform expects of a DllMain. A load waits at most 2000 ms in all for another
 * process that holds the library's creation lock; then it stays inert (Linux) or fails
 * (Windows). An unload while no thread is inside the library lets go of everything it opened.
 */
#ifndef ZEMCOM_ZEMCOM_H
#define ZEMCOM_ZEMCOM_H

#include <stddef.h>
#include <stdint.h>

/* The platform's standard calling convention, and the export attribute while the library
 * itself is built. Windows takes its export list from the library's .def file. */
#if defined(_WIN32)
#if defined(_M_IX86) || defined(__i386__)
#define ZEM_CALL __stdcall
#else
#define ZEM_CALL
#endif
#define ZEM_API
#else
#define ZEM_CALL
#if defined(ZEMCOM_BUILDING_LIBRARY)
#define ZEM_API __attribute__((visibility("default")))
#else
#define ZEM_API
#endif
#endif

#ifdef __cplusplus
#define ZEM_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
typedef char16_t ZemUnit; /* one UTF-16 code unit */
#else
#define ZEM_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
typedef uint16_t ZemUnit; /* one UTF-16 code unit */
#endif

/* ---------------------------------------------------------------------------------------
 * Constants
 * ------------------------------------------------------------------------------------- */

/* The version of this package, in semantic versioning: a new minor number adds, a new patch
 * number mends, and within one major number the 44 entry points and every layout stay as they
 * are. ZEMCOM_VERSION_NUMBER compares in #if (10203 for 1.2.3). The build takes the package
 * version from these lines. ZEM_MODULE_VERSION below is something else: the interface's
 * identity that DLL_GetVersion reports, the same in every version of the package. */
#define ZEMCOM_VERSION_MAJOR 1
#define ZEMCOM_VERSION_MINOR 0
#define ZEMCOM_VERSION_PATCH 0
#define ZEMCOM_VERSION_STRING "1.0.0"
#define ZEMCOM_VERSION_NUMBER \
  (ZEMCOM_VERSION_MAJOR * 10000 + ZEMCOM_VERSION_MINOR * 100 + ZEMCOM_VERSION_PATCH)

#define ZEM_TEXT_UNITS 500 /* units of every text field and string, terminator included */
#define ZEM_STATUS_BLOCK_SIZE 3184
#define ZEM_MODULE_VERSION 10110012u

/* Access words. Four companion operations take three 32-bit words each and compare them
 * with the triple of that operation. The companion must pass exactly these values. */
#define ZEM_PAINT_ACCESS_1 0x5A454D50u /* TARVEX_PaintFinishedGiveNext_V01 */
#define ZEM_PAINT_ACCESS_2 0x41494E54u
#define ZEM_PAINT_ACCESS_3 0x0000A001u
#define ZEM_STATUS_ACCESS_1 0x5A454D53u /* TARVEX_GetStatus_V01 */
#define ZEM_STATUS_ACCESS_2 0x54415455u
#define ZEM_STATUS_ACCESS_3 0x0000A002u
#define ZEM_MAPINFO_ACCESS_1 0x5A454D4Du /* TARVEX_Get_Map_Info_V01 */
#define ZEM_MAPINFO_ACCESS_2 0x41504946u
#define ZEM_MAPINFO_ACCESS_3 0x0000A003u
#define ZEM_GPS_ACCESS_1 0x5A454D47u /* TARVEX_Get_GPS_V01 */
#define ZEM_GPS_ACCESS_2 0x50535F50u
#define ZEM_GPS_ACCESS_3 0x0000A004u

/* Command codes that the PLUGIN_ requests write to commandCode. Code 8 is not used. */
#define ZEM_CMD_TARGET_CLEAR 0u
#define ZEM_CMD_TARGET_ADD 1u
#define ZEM_CMD_ROUTE_OPTIONS 2u
#define ZEM_CMD_ROUTE_CALCULATE 3u
#define ZEM_CMD_ROUTE_SHOW 4u
#define ZEM_CMD_FOCUS_TO 5u
#define ZEM_CMD_MONITORING_ACTIVATED 6u
#define ZEM_CMD_MONITORING_STOPPED 7u
#define ZEM_CMD_GET_COORDINATES 9u
#define ZEM_CMD_SHUT_DOWN 10u
#define ZEM_CMD_REFRESH_MAP 11u

/* Click codes written to clickCode besides the host's own. */
#define ZEM_CLICK_MAP_POSITION 2u
#define ZEM_CLICK_GREEN_ON 1001u
#define ZEM_CLICK_GREEN_OFF 1002u

/* ---------------------------------------------------------------------------------------
 * Records
 * ------------------------------------------------------------------------------------- */

/* The string handed out by value: 500 UTF-16 units including the terminating 0. Nothing to
 * allocate and nothing to free; the caller owns its copy. */
typedef struct ZemString {
  ZemUnit text[ZEM_TEXT_UNITS];
} ZemString;

/* The host's map description, opaque to the library. */
typedef struct MapInfo {
  uint32_t words[12];
} MapInfo;

/* The host's position report, opaque to the library except for its last word, which host
 * start sets to 0. */
typedef struct PositionRecord {
  uint32_t words[5];
} PositionRecord;

/* The host's description of one map frame. The library reads bytes 0 to 80 and no others. */
typedef struct PaintInfo {
  uint32_t hostPaintValue1; /* 0 */
  uint8_t notRead[20];      /* 4: the host's own */
  MapInfo mapInfo;          /* 24 */
  uint32_t hostPaintValue2; /* 72 */
  uint32_t hostPaintValue3; /* 76 */
  uint8_t hostPaintFlag;    /* 80 */
} PaintInfo;
#define ZEM_PAINT_INFO_READ_SIZE 81 /* bytes of a PaintInfo that the library reads */

/* A tap: the item's code and its text of seven fields, each closed by '#'. */
typedef struct ClickRecord {
  uint32_t clickCode;
  ZemUnit clickText[ZEM_TEXT_UNITS];
} ClickRecord;

/* Opaque records of the command channel, copied byte for byte. */
typedef struct TargetRecord {
  uint8_t bytes[464];
} TargetRecord;

typedef struct RouteOptionsRecord {
  uint8_t bytes[80];
} RouteOptionsRecord;

typedef struct CoordinateQuery {
  uint32_t words[4];
} CoordinateQuery;

/* The companion's last command, as the host receives it (560 bytes). */
typedef struct CommandArea {
  uint32_t commandCode;            /* 0 */
  uint8_t gap4[4];                 /* 4: never written */
  TargetRecord commandTarget;      /* 8 */
  RouteOptionsRecord routeOptions; /* 472 */
  uint32_t commandParam;           /* 552 */
  uint8_t gap556[4];               /* 556: never written */
} CommandArea;

/* The host's reply (480 bytes). */
typedef struct ReplyArea {
  uint8_t replyData[464]; /* 0: the host's own */
  int32_t replyX;         /* 464 */
  int32_t replyY;         /* 468 */
  uint8_t replyResult;    /* 472 */
  uint8_t replyTail[7];   /* 473: the host's own */
} ReplyArea;

/* The shared record, 3184 bytes. The companion receives it whole as a copy. */
typedef struct StatusBlock {
  uint32_t hostPaintValue1;               /* 0 */
  uint32_t hostPaintValue2;               /* 4 */
  uint32_t hostPaintValue3;               /* 8 */
  uint8_t gap12[4];                       /* 12 */
  MapInfo mapInfo;                        /* 16 */
  PositionRecord position;                /* 64 */
  uint8_t hostRunning;                    /* 84 */
  uint8_t gap85[3];                       /* 85 */
  int32_t noticeCounter;                  /* 88 */
  int32_t clickX;                         /* 92 */
  int32_t clickY;                         /* 96 */
  int32_t changeCounter;                  /* 100 */
  uint8_t companionWaiting;               /* 104 */
  uint8_t gap105[3];                      /* 105 */
  uint8_t hostPaintFlag;                  /* 108 */
  uint8_t gap109[3];                      /* 109 */
  uint32_t clickCode;                     /* 112 */
  ZemUnit clickText[ZEM_TEXT_UNITS];      /* 116 */
  uint32_t moduleVersion;                 /* 1116 */
  uint32_t companionVersion;              /* 1120 */
  uint32_t hostVersion;                   /* 1124 */
  int32_t volume;                         /* 1128 */
  uint8_t speaking;                       /* 1132 */
  uint8_t gap1133[3];                     /* 1133 */
  CommandArea commandArea;                /* 1136 */
  ReplyArea replyArea;                    /* 1696 */
  uint8_t monitoringActive;               /* 2176 */
  uint8_t gap2177[3];                     /* 2177 */
  uint32_t targetWindow;                  /* 2180: the host's window handle, 32-bit */
  ZemUnit executablePath[ZEM_TEXT_UNITS]; /* 2184 */
} StatusBlock;

/* The result of TARVEX_Get_Click_Details. */
typedef struct ClickDetails {
  uint32_t leadingWord; /* not set */
  ZemString text1;      /* field 3 */
  ZemString text2;      /* field 1 */
  ZemString text3;      /* field 5 */
  ZemString text4;      /* field 2 */
  ZemString text5;      /* field 6 */
  ZemString text6;      /* field 7 */
  ZemString text7;      /* field 4 */
} ClickDetails;

/* DLL_GetVersion's answer. */
typedef struct VersionTriple {
  uint32_t moduleVersion;
  uint32_t companionVersion;
  uint32_t hostVersion;
} VersionTriple;

/* ---------------------------------------------------------------------------------------
 * Paint handshake
 *
 * Each comment says who calls the function, what it blocks on and for how long, and what
 * it returns. Times are upper bounds of the library's own waits.
 * ------------------------------------------------------------------------------------- */

/* Host drawing thread, after each map frame. Blocks up to 15 ms for the list lock (the
 * frame then gets no companion turn, without a trace) and, while a companion takes part,
 * up to 6000 ms for it to finish drawing; after a time-out the next frames do not wait until
 * the companion's next paint call. Publishes the frame before it wakes the companion. A
 * PaintInfo that cannot be read changes nothing and wakes nobody. Returns nothing. */
ZEM_API void ZEM_CALL HX_StartExternalPaintNow_V01(const PaintInfo* paintInfo);

/* Companion drawing thread (one thread only), in a loop and once before it first draws.
 * Reports the previous drawing finished, then blocks without limit until the host's next
 * frame, notice, stored position or end. Returns a copy of the whole block and stores the
 * change counter through `counter` (required). A wrong access word while the counter is
 * above 200 switches this process to a private copy of the block for good. */
ZEM_API StatusBlock ZEM_CALL TARVEX_PaintFinishedGiveNext_V01(uint32_t access1, uint32_t access2,
                                                              uint32_t access3, int32_t* counter);

/* Companion, any thread; never blocks. 1 while `counter` is the current change counter and
 * the host runs, else 0. */
ZEM_API uint8_t ZEM_CALL TARVEX_PaintAllowed_V01(int32_t counter);

/* Companion, any thread; never blocks. 1 from host start to host end, else 0. */
ZEM_API uint8_t ZEM_CALL TARVEX_IsHXRunning_V01(void);

/* ---------------------------------------------------------------------------------------
 * Host notices. Each writes its fields before it wakes the companion's paint call.
 * ------------------------------------------------------------------------------------- */

/* Host, on a tap on an item; the three pointers must be valid. Blocks up to 2000 ms for the
 * list lock (nothing at all happens when it cannot get it), records the tap, starts the
 * companion when none runs, then wakes the companion. Starting may search the storage while
 * the lock is held; after one failed search the process only looks for the companion's
 * window. A text longer than 499 units is cut to 499. Returns nothing. */
ZEM_API void ZEM_CALL HX_Notify_Click_V02(const ClickRecord* record, const int32_t* x,
                                          const int32_t* y);

/* Host, on a tap on a bare map position: a click notice with code 2 and text "#######";
 * blocks as HX_Notify_Click_V02. Returns nothing. */
ZEM_API void ZEM_CALL HX_Notify_Click_POS_V02(int32_t x, int32_t y);

/* Host; never blocks and takes no lock. Green state on (lowest byte of `on` not 0, click code
 * 1001) or off (1002); raises the change counter and wakes the companion. Returns nothing. */
ZEM_API void ZEM_CALL HX_ShowGreenState(uint32_t on);

/* Host; never blocks. Stores a new position and wakes the companion, or drops it: while the
 * list lock is held elsewhere, and from a click or green-state notice until the next frame.
 * Leaves the change counter alone. Returns nothing. */
ZEM_API void ZEM_CALL HX_SetPosition(PositionRecord position);

/* ---------------------------------------------------------------------------------------
 * Command channel
 *
 * Companion requests: at most one at a time across all companion threads and processes.
 * Each writes its command, wakes the host's command thread and blocks up to 5000 ms for the
 * reply. Returns 1 when the reply came, 0 when it did not. A null record pointer leaves that
 * field as an earlier request left it; the command is sent all the same.
 * ------------------------------------------------------------------------------------- */

/* Code 0: clear the route targets. */
ZEM_API int32_t ZEM_CALL PLUGIN_Target_Clear(void);
/* Code 1: add `target` (may be null) to the route. */
ZEM_API int32_t ZEM_CALL PLUGIN_Target_Add(const TargetRecord* target);
/* Code 2: set the route options (`options` may be null). */
ZEM_API int32_t ZEM_CALL PLUGIN_Route_Options(const RouteOptionsRecord* options);
/* Code 3: calculate the route. */
ZEM_API int32_t ZEM_CALL PLUGIN_Route_Calculate(void);
/* Code 4: show the route. */
ZEM_API int32_t ZEM_CALL PLUGIN_Route_Show(void);
/* Code 5: focus the map on `target` with `param`; either may be null. */
ZEM_API int32_t ZEM_CALL PLUGIN_Focus_To(const TargetRecord* target, const uint32_t* param);
/* Codes 6 and 7: set monitoringActive to 1 (Activated) or 0 (Stopped) before sending, whatever
 * the result. */
ZEM_API int32_t ZEM_CALL PLUGIN_Monitoring_Activated(void);
ZEM_API int32_t ZEM_CALL PLUGIN_Monitoring_Stopped(void);
/* Code 9: sends `query` (required) in the first 16 bytes of the target, the rest zeros; then
 * writes replyX and replyY of the last reply to answer[0] and answer[1] (required), also
 * after a time-out. */
ZEM_API int32_t ZEM_CALL PLUGIN_GetCoordinates(const CoordinateQuery* query, int32_t* answer);
/* Code 10: ask the host to shut down. */
ZEM_API int32_t ZEM_CALL PLUGIN_ShutDown(void);
/* Code 11: ask the host to redraw its map. */
ZEM_API int32_t ZEM_CALL PLUGIN_RefreshMap(void);

/* Companion, any thread; never blocks. A copy of the target of the most recent request that
 * wrote one (a coordinate query included). */
ZEM_API TargetRecord ZEM_CALL PLUGIN_Get_Target(void);

/* Host, any thread; never blocks. monitoringActive: 1 or 0. */
ZEM_API int32_t ZEM_CALL HX_IsTarvexActivated(void);

/* Host command thread (one thread only), in a loop. Hands in `reply` (required) to the
 * previous command and releases its requester, then blocks without limit until the next
 * command, whose 560 bytes it copies to `nextCommand` (required). Host end releases it with
 * the last command written. `ignored` has no effect. Returns nothing. */
ZEM_API void ZEM_CALL HX_CommandHandler(CommandArea* nextCommand, uint32_t ignored,
                                        const ReplyArea* reply);

/* ---------------------------------------------------------------------------------------
 * Host start and stop
 * ------------------------------------------------------------------------------------- */

/* Host, first, when it comes up; never blocks. Marks the host as running, clears the speech
 * flag and the last word of the position, and starts the companion on a background thread
 * when none runs (no window of it exists and no process takes part as one). Returns
 * nothing. */
ZEM_API void ZEM_CALL HX_Init_V01(void);

/* Host, last, before it ends. Marks the host as down, makes every snapshot out of date,
 * releases the paint call of every companion that waits in one and the host's command
 * thread, and gives this process's paint and command calls, however many run, up to 1500 ms
 * together to return. Blocks 200 to 1700 ms. Returns nothing. */
ZEM_API void ZEM_CALL HX_Exit_V01(void);

/* ---------------------------------------------------------------------------------------
 * Companion queries: any companion thread; none blocks or locks. A copy may meet a writer
 * in another process and then hold old and new bytes side by side.
 * ------------------------------------------------------------------------------------- */

/* Returns a copy of the whole block. With a wrong access word nothing is written: the
 * caller's result storage keeps what it held. */
ZEM_API StatusBlock ZEM_CALL TARVEX_GetStatus_V01(uint32_t access1, uint32_t access2,
                                                  uint32_t access3);
/* Returns a copy of mapInfo; a wrong access word writes nothing, as above. */
ZEM_API MapInfo ZEM_CALL TARVEX_Get_Map_Info_V01(uint32_t access1, uint32_t access2,
                                                 uint32_t access3);
/* Returns a copy of position; a wrong access word writes nothing, as above. */
ZEM_API PositionRecord ZEM_CALL TARVEX_Get_GPS_V01(uint32_t access1, uint32_t access2,
                                                   uint32_t access3);

/* Returns the record's text split at '#' into seven strings (see ClickDetails for the slot
 * of each field; a field not closed by '#' is dropped). Reads nothing past the record. */
ZEM_API ClickDetails ZEM_CALL TARVEX_Get_Click_Details(ClickRecord record);

/* ---------------------------------------------------------------------------------------
 * Settings and identity. None of these blocks, signals or locks; the last writer wins and
 * the other side sees a value when it next reads. Pointers must be valid and are read once.
 * ------------------------------------------------------------------------------------- */

/* Host: stores the volume (seen by the companion in copies of the block). */
ZEM_API void ZEM_CALL HX_SetVolume(const int32_t* volume);
/* Host: the host starts speaking (speaking = 1). */
ZEM_API void ZEM_CALL HX_SpeakOutStart(void);
/* Host: the host stopped speaking (speaking = 0). */
ZEM_API void ZEM_CALL HX_SpeakOutStop(void);
/* Companion: 1 while the host speaks, else 0. */
ZEM_API int32_t ZEM_CALL PLUGIN_IsSpeaking(void);
/* Host: stores the host's version number. */
ZEM_API void ZEM_CALL HX_SetVersion(const uint32_t* version);
/* Companion: stores the companion's version number. */
ZEM_API void ZEM_CALL PLUGIN_SetVersion(const uint32_t* version);
/* Host or companion: the library's (10110012), the companion's and the host's version, in
 * that order. */
ZEM_API VersionTriple ZEM_CALL DLL_GetVersion(void);
/* Host: stores the handle of its target window. */
ZEM_API void ZEM_CALL HX_SetTargetWindowHandle(const uint32_t* window);
/* Companion: the host's target window handle, 0 until the host set one. */
ZEM_API uint32_t ZEM_CALL PLUGIN_GetTargetWindowHandle(void);
/* Host: copies the text; a text longer than 499 units keeps its first 499 and the
 * terminator. */
ZEM_API void ZEM_CALL HX_SetPathToExecuteable(const ZemUnit* path);
/* Companion: a copy of the host's path text, empty until the host set one. */
ZEM_API ZemString ZEM_CALL PLUGIN_GetPathToExecuteable(void);
/* Host: accept a value and do nothing. */
ZEM_API void ZEM_CALL HX_SetCoordCB_V01(uint32_t value);
ZEM_API void ZEM_CALL HX_SetAcoustic(uint32_t value);
ZEM_API void ZEM_CALL HX_SetVisualization(uint32_t value);
/* Companion: always 1. */
ZEM_API int32_t ZEM_CALL PLUGIN_GetAcoustic(void);
ZEM_API int32_t ZEM_CALL PLUGIN_GetVisualization(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---------------------------------------------------------------------------------------
 * Layout checks: these records are a format shared with the host and the companion.
 * ------------------------------------------------------------------------------------- */

#define ZEM_CHECK_SIZE(type, size) ZEM_STATIC_ASSERT(sizeof(type) == (size), #type " size")
#define ZEM_CHECK_AT(type, field, offset) \
  ZEM_STATIC_ASSERT(offsetof(type, field) == (offset), #type "." #field " offset")

ZEM_CHECK_SIZE(ZemUnit, 2);
ZEM_CHECK_SIZE(ZemString, 1000);
ZEM_CHECK_SIZE(MapInfo, 48);
ZEM_CHECK_SIZE(PositionRecord, 20);
ZEM_CHECK_SIZE(TargetRecord, 464);
ZEM_CHECK_SIZE(RouteOptionsRecord, 80);
ZEM_CHECK_SIZE(CoordinateQuery, 16);
ZEM_CHECK_SIZE(VersionTriple, 12);
ZEM_CHECK_SIZE(ClickRecord, 1004);
ZEM_CHECK_SIZE(ClickDetails, 7004);

ZEM_CHECK_AT(PaintInfo, hostPaintValue1, 0);
ZEM_CHECK_AT(PaintInfo, mapInfo, 24);
ZEM_CHECK_AT(PaintInfo, hostPaintValue2, 72);
ZEM_CHECK_AT(PaintInfo, hostPaintValue3, 76);
ZEM_CHECK_AT(PaintInfo, hostPaintFlag, 80);

ZEM_CHECK_AT(ClickRecord, clickCode, 0);
ZEM_CHECK_AT(ClickRecord, clickText, 4);

ZEM_CHECK_SIZE(CommandArea, 560);
ZEM_CHECK_AT(CommandArea, commandCode, 0);
ZEM_CHECK_AT(CommandArea, gap4, 4);
ZEM_CHECK_AT(CommandArea, commandTarget, 8);
ZEM_CHECK_AT(CommandArea, routeOptions, 472);
ZEM_CHECK_AT(CommandArea, commandParam, 552);
ZEM_CHECK_AT(CommandArea, gap556, 556);

ZEM_CHECK_SIZE(ReplyArea, 480);
ZEM_CHECK_AT(ReplyArea, replyX, 464);
ZEM_CHECK_AT(ReplyArea, replyY, 468);
ZEM_CHECK_AT(ReplyArea, replyResult, 472);
ZEM_CHECK_AT(ReplyArea, replyTail, 473);

ZEM_CHECK_SIZE(StatusBlock, ZEM_STATUS_BLOCK_SIZE);
ZEM_CHECK_AT(StatusBlock, hostPaintValue1, 0);
ZEM_CHECK_AT(StatusBlock, hostPaintValue2, 4);
ZEM_CHECK_AT(StatusBlock, hostPaintValue3, 8);
ZEM_CHECK_AT(StatusBlock, gap12, 12);
ZEM_CHECK_AT(StatusBlock, mapInfo, 16);
ZEM_CHECK_AT(StatusBlock, position, 64);
ZEM_CHECK_AT(StatusBlock, hostRunning, 84);
ZEM_CHECK_AT(StatusBlock, gap85, 85);
ZEM_CHECK_AT(StatusBlock, noticeCounter, 88);
ZEM_CHECK_AT(StatusBlock, clickX, 92);
ZEM_CHECK_AT(StatusBlock, clickY, 96);
ZEM_CHECK_AT(StatusBlock, changeCounter, 100);
ZEM_CHECK_AT(StatusBlock, companionWaiting, 104);
ZEM_CHECK_AT(StatusBlock, gap105, 105);
ZEM_CHECK_AT(StatusBlock, hostPaintFlag, 108);
ZEM_CHECK_AT(StatusBlock, gap109, 109);
ZEM_CHECK_AT(StatusBlock, clickCode, 112);
ZEM_CHECK_AT(StatusBlock, clickText, 116);
ZEM_CHECK_AT(StatusBlock, moduleVersion, 1116);
ZEM_CHECK_AT(StatusBlock, companionVersion, 1120);
ZEM_CHECK_AT(StatusBlock, hostVersion, 1124);
ZEM_CHECK_AT(StatusBlock, volume, 1128);
ZEM_CHECK_AT(StatusBlock, speaking, 1132);
ZEM_CHECK_AT(StatusBlock, gap1133, 1133);
ZEM_CHECK_AT(StatusBlock, commandArea, 1136);
ZEM_CHECK_AT(StatusBlock, replyArea, 1696);
ZEM_CHECK_AT(StatusBlock, monitoringActive, 2176);
ZEM_CHECK_AT(StatusBlock, gap2177, 2177);
ZEM_CHECK_AT(StatusBlock, targetWindow, 2180);
ZEM_CHECK_AT(StatusBlock, executablePath, 2184);

#undef ZEM_CHECK_SIZE
#undef ZEM_CHECK_AT

#endif /* ZEMCOM_ZEMCOM_H */
