/*
 * The exchange as a model for the SPIN model checker: the Linux event (every shared word and
 * every step of set, reset, wait and the clean-up of a dead waiter's slot), the list mutex as
 * the exchange uses it, the paint handshake with the notices that wake the companion, the
 * command channel with its tags, and host end. SPIN explores every interleaving of the threads
 * below, a kill of any process between any two steps included, and reports a state that breaks
 * an assertion or an end in which a thread still waits. docs/model.md tells what each
 * configuration checks, and how long it takes.
 *
 * Each statement is one step of the code that another thread can see: a load, a store or a
 * read-modify-write of a shared word, one system call (a futex operation, a robust mutex's
 * trylock). Steps that no other thread can tell apart from one (a lock taken, then the words it
 * guards; words guarded, then the lock let go) stand as one atomic step. KP(name) marks where
 * the code has its kill point of that name (src/platform/kill_points.h); the table in
 * docs/model.md gives the lines of both, and a test keeps it current. SPIN's memory is
 * sequentially consistent: the orderings the code asks of its atomics for that are said where
 * the code uses them.
 *
 * The scenarios (-DSCENARIO=...):
 *   EVENT    the Linux event alone: a waiter that waits WAITS times, two setters of SETS sets
 *            each, maybe a second waiter and a resetter. Checked: no thread ever takes more
 *            signals than were given; once nothing else can move, every thread has ended but a
 *            waiter that still waits, the event holds what was given and not taken or dropped,
 *            and a live waiter that still waits saw every set of its wait go to another thread
 *            and sleeps beside no signal.
 *   PAINT    a host whose drawing thread paints FRAMES frames while its notice thread sets the
 *            same event NOTICES times (the green state) and stores a position, then ends; a
 *            companion's drawing thread in its paint loop, which ends once a snapshot shows the
 *            host gone after the last one, or the call's start, showed it running (a companion
 *            that never saw the host waits for the next one, and no next one comes: its
 *            process ends at host end).
 *   COMMAND  a companion's request thread sending REQUESTS requests, the host's command thread
 *            serving them and the host's end. A request is answered 1 only with the reply to
 *            its own command (asserted), and no command is received twice (asserted).
 *   A timed wait runs out its time only when a kill has come since it began: between live,
 *   sound peers every wait must end by its signal, so a lost wake-up or a lasting stall is an
 *   end in which a thread still waits. One process may be killed, at any step, and a fresh one
 *   started in its place (-DKILL=HOST, COMPANION, WAITER or SETTER): a wait in progress at the
 *   kill may run out its time, and every later turn and request must complete without it.
 *   A thread that sleeps passes a progress label as it wakes (progress_futexSlept,
 *   progress_idealSlept, progress_polled, progress_lockTimedOut): a search for cycles (pan -l)
 *   reports a run in which threads go on for ever and none of them sleeps, a busy loop. Every
 *   other loop of the model ends within a bound, so no fairness is assumed: a thread that spins
 *   while another that could end its spin is ready is reported too.
 *   -DEVENTS=IDEAL puts ideal auto-reset events (one atomic step each, as a kernel gives them
 *   on Windows) in place of the Linux event: the handshake and the channel over them are what
 *   ZEMCOM.dll does over its kernel events.
 *
 * Switches that put known faults back, each of which SPIN must find (tests/model):
 *   FAULT_STALE_SET        the set of the last round: it reads the header, looks for a waiter
 *                          and then signals with a compare-and-swap from the value it read; a
 *                          header value that recurs lets it leave the signal beside a sleeper.
 *   FAULT_COUNT_AFTER_MARK the first kill-safe event: waiters counted in the header by a
 *                          number, and a clean-up that gives a dead waiter's share back when
 *                          its slot is marked; a kill between marking and counting gives back a
 *                          share never taken.
 *   FAULT_FIRST_CALL       the first command-service call of a process answers a pending
 *                          request, which is then answered 1 without its reply.
 *   FAULT_UNTAGGED         the command channel without its tags: a reply meant for a killed
 *                          companion's request answers the next companion's.
 *   FAULT_HOST_END_DROPPED the companion paint call waits whatever happened since its last
 *                          turn: host end while the companion draws, or while its call begins,
 *                          leaves its wake-up pending, the call drops it, and the drawing
 *                          thread sleeps on.
 *   FAULT_SPIN             a wait that finds every slot taken looks at the header and tries the
 *                          slots again at once, without the poll's sleep: beside a waiter that
 *                          sleeps in the only slot it spins (a cycle without progress).
 *   FAULT_LOCK_KEPT        a set whose waiter took the header's signal first goes its way
 *                          without letting go of the slot's release lock: the next set that
 *                          finds the slot counted waits for the lock for good (the code's set
 *                          would wait out its patience, every time).
 */

/* The configuration: what runs, who is killed, which events. */
#ifndef SCENARIO
#define SCENARIO PAINT
#endif
#define PAINT 1
#define COMMAND 2
#define EVENT 3

#define NOBODY 0
#define HOST 1
#define COMPANION 2
#define WAITER 3
#define SETTER 4
#ifndef KILL
#define KILL NOBODY
#endif

#define LINUX 1
#define IDEAL 2
#ifndef EVENTS
#define EVENTS LINUX
#endif

/* Where the code has the kill point `name`: no step of its own. */
#define KP(name)

/* In the EVENT scenario, the steps where the Linux event takes effect also note it for the
 * check (ghost code, below); elsewhere this is nothing. Written GHOST(; step) at the end of an
 * atomic step. */
#if SCENARIO == EVENT
#define GHOST(step) step
#else
#define GHOST(step)
#endif
#ifdef FAULT_STALE_SET
#define STALE_SET_TAKES_EFFECT noteSet();
#else
#define STALE_SET_TAKES_EFFECT
#endif

/* The locals of the event's steps go back to 0 after each operation, so that states that differ
 * only in what a finished operation left in them are one state. */
#define CLEAR_EVENT_LOCALS \
  atomic { \
    i = 0; s = 0; w = 0; t = 0; slots = 0; unreachable = 0; round = 0; handed = 0; claim = 0; \
    ok = 0; held = 0; nowSignalled = 0; took = 0; two = 0 \
  }


/* ---- Processes, threads and kills ------------------------------------------------------- */

#define MAXPROC 6
#define MAXTHREAD 12

/* Process 0 stands for "nobody": it never dies. */
bool dead[MAXPROC];
byte procOf[MAXTHREAD];  /* a thread's process, by thread id */
byte nextProc = 1;
byte killEpoch;          /* kills so far */
byte hostProc;           /* the host process now */
byte companionProc;      /* the companion process now */
byte hostThreads;        /* live threads of the host now */
bool hostGone;           /* the last host has ended: none comes after it */
bool requestsDone;       /* the companion has sent all it will send */
bool companionSawHost;   /* the companion's last snapshot showed the host running */

/* Thread ids are handed out once, by the one that starts the thread, and never reused (SPIN
 * reuses _pid): a dead thread's locks must stay a dead thread's. Every thread has its own in
 * `me`. */
byte nextThread = 1;
#define START(proctypeCall, proc) procOf[nextThread] = proc; run proctypeCall; nextThread++
#define FREE(holder) (holder == 0 || dead[procOf[holder]])

/* A timed wait may run out its time only when a kill has come since it began: between live,
 * sound peers it must end by its signal. */
#define MAY_TIME_OUT(since) (killEpoch != since)
#define NO_PEER 255


/* ---- Robust mutexes --------------------------------------------------------------------- */

/* pthread_mutex_trylock on a robust mutex: one whose holder died is taken over. */
inline tryLock(m, ok) {
  atomic { if :: FREE(m) -> m = me; ok = 1 :: else -> ok = 0 fi }
}

/* A lock with a patience: it waits for a holder that keeps the lock a few steps. Only a holder
 * that is stopped (SIGSTOP, a debugger) keeps it past the patience, and the model's threads
 * always go on: what a stopped holder costs is shown by the tests that stop one. */
inline lockPatiently(m, ok) {
  atomic { FREE(m) -> m = me; ok = 1 }
}

/* ---- Futexes ---------------------------------------------------------------------------- */

#define EVENT_COUNT 2
#ifndef NSLOT
#define NSLOT 2
#endif
#define SLOT(e, i) ((e) * NSLOT + (i))

byte sleeper[EVENT_COUNT * NSLOT];  /* the thread asleep on a slot's word */

/* ---- What the EVENT scenario notes of every signal and wait ----------------------------- */

/* Signals are counted as they are given, taken and dropped (a set on a signalled event with no
 * waiter to take it, a reset): what is left must be what the event holds. And for each wait,
 * from the step that counts its waiter until it ends, how many sets came less how many signals
 * other threads took: a waiter that still waits once nothing else can move must have seen
 * every set of its wait go to another thread. A set killed half done may take its signal with
 * it (killedSets, slack). */
byte signals;            /* given, less taken and dropped */
byte killedSets;
bool waiting[MAXTHREAD];
byte debt[MAXTHREAD];    /* sets while it waited, less signals others took meanwhile (from 8) */
byte slack[MAXTHREAD];
bool inSet[MAXTHREAD];
#if SCENARIO == EVENT
bool polling[MAXTHREAD]; /* in a wait without a slot, looking at the header */
bool ended[MAXTHREAD];   /* run to its end (or out of it, killed) */
#endif

#define NO_DEBT 8

inline noteSet() {
  signals++;
  t = 0;
  do
  :: t == MAXTHREAD -> break
  :: t < MAXTHREAD -> if :: waiting[t] -> debt[t]++ :: else fi; t++
  od;
  t = 0
}

inline noteDropped() { assert(signals > 0); signals-- }

/* What a wait noted goes when it ends, so that waits that ended alike are one state. */
inline noteWaitOver(u) { waiting[u] = 0; debt[u] = 0; slack[u] = 0 }

inline noteTaken(u) {
  assert(signals > 0);
  signals--;
  t = 0;
  do
  :: t == MAXTHREAD -> break
  :: t < MAXTHREAD -> if :: waiting[t] && t != u -> debt[t]-- :: else fi; t++
  od;
  t = 0;
  noteWaitOver(u)
}

inline noteWaiting(u) { waiting[u] = 1; debt[u] = NO_DEBT }

/* A set killed half done: each waiter that waits may have lost it. */
inline noteKilledSet() {
  killedSets++;
  t = 0;
  do
  :: t == MAXTHREAD -> break
  :: t < MAXTHREAD -> if :: waiting[t] -> slack[t]++ :: else fi; t++
  od;
  inSet[me] = 0
}

/* ---- The Linux event -------------------------------------------------------------------- */

/* The header: the signalled bit, and a bit per slot that holds a counted waiter. */
bool signalled[EVENT_COUNT];
byte counted[EVENT_COUNT];
/* Per slot: its word, its mutex (held by its waiter) and its release lock. */
byte word[EVENT_COUNT * NSLOT];
byte owner[EVENT_COUNT * NSLOT];
byte releaseLock[EVENT_COUNT * NSLOT];

#define WAITING 1
#define RELEASED 2
#define GAVEUP 4
#define NUDGED 8
#define STATE_BITS 7

#define TOWAITER 1
#define TAKEN 2
#define NOTHANDED 3

/* Where the signal being handed over is (Held in event.cpp). */
#define INHEADER 1
#define MINE 2
#define DROPPABLE 3

#define HANDOVER_ROUNDS 2

/* FUTEX_WAIT on the word: asleep while it holds `expected`, until a wake or the deadline. A
 * word that changed since it was read returns at once (EAGAIN), without a sleep: only a sleep
 * passes the progress label. */
inline futexWait(s, expected, since) {
  if
  :: atomic { word[s] == expected -> sleeper[s] = me }
     if
     :: sleeper[s] != me
     :: atomic { MAY_TIME_OUT(since) && sleeper[s] == me -> sleeper[s] = 0 }
     fi;
progress_futexSlept:
     skip
  :: atomic { word[s] != expected }
  fi
}

/* FUTEX_WAKE_OP: ORs the bit into the word and wakes its sleeper in one system call. */
inline markAndWake(s, flag) {
  atomic { word[s] = word[s] | flag; sleeper[s] = 0 }
}

/* Sends the waiters of the slots in `slots` to look at the header. */
inline nudge(e, slots) {
  i = 0;
  do
  :: i == NSLOT -> break
  :: i < NSLOT && (slots & (1 << i)) != 0 -> markAndWake(SLOT(e, i), NUDGED); i++
  :: i < NSLOT && (slots & (1 << i)) == 0 -> i++
  od
}

/* Hands one signal to a live waiter among the slots in `slots`. */
inline handToWaiter(e, slots, held, unreachable, handed) {
  handed = NOTHANDED;
  i = 0;
  do
  :: i == NSLOT -> break
  :: i < NSLOT && (slots & (1 << i)) == 0 -> i++
  :: i < NSLOT && (slots & (1 << i)) != 0 ->
     s = SLOT(e, i);
     /* The release lock, then the slot's mutex: free (or a dead holder's) means no live
      * waiter, and the slot is freed, not served, in the same hold of the lock. */
     atomic {
       FREE(releaseLock[s]) -> releaseLock[s] = me;
       KP(eventSetLocked);
       if
       :: FREE(owner[s]) ->
          word[s] = 0; counted[e] = counted[e] & ~(1 << i); releaseLock[s] = 0; ok = 0
       :: else -> ok = 1
       fi
     }
     if
     :: !ok -> i++
     :: else ->
        /* Held, and under the release lock only by the slot's own waiter. */
        atomic {
          w = word[s];
          if :: (w & STATE_BITS) != WAITING -> releaseLock[s] = 0 :: else fi
        }
        if
        :: (w & STATE_BITS) != WAITING -> i++
        :: else ->
           if
           :: held == INHEADER ->
              atomic {
                if
                :: signalled[e] -> signalled[e] = 0; ok = 1
#ifdef FAULT_LOCK_KEPT
                :: else -> ok = 0  /* the fault: the lock is not let go on this way out */
#else
                :: else -> releaseLock[s] = 0; ok = 0
#endif
                fi
              }
              if
              :: !ok -> handed = TAKEN; break
              :: else -> held = MINE; KP(eventSetTaken)
              fi
           :: else
           fi;
           atomic {
             /* Released here: the waiter has its signal, whatever becomes of it. */
             GHOST(if :: (word[s] & STATE_BITS) == WAITING -> STALE_SET_TAKES_EFFECT noteTaken(owner[s]) :: else fi;)
             word[s] = word[s] | RELEASED; sleeper[s] = 0
           }
           KP(eventSetWoken);
           atomic { w = word[s]; releaseLock[s] = 0 }
           if
           :: (w & GAVEUP) == 0 -> handed = TOWAITER; break
           :: else -> i++
           fi
        fi
     fi
  od
}

/* Hands a signal to one of the waiters counted in `slots`; see handOver in event.cpp. */
inline handOver(e, slots, held) {
  unreachable = 0;
  round = 1;
  do
  :: slots == 0 -> break
  :: else ->
     handToWaiter(e, slots, held, unreachable, handed);
     if
     :: handed != NOTHANDED || held != MINE -> break
     :: else ->
        atomic {
          nowSignalled = signalled[e]; slots = counted[e]; signalled[e] = 1
          GHOST(; if :: nowSignalled -> noteDropped() :: else fi)
        }
        KP(eventSetKept);
        if
        :: nowSignalled -> break
        :: else ->
           held = INHEADER;
           slots = slots & ~unreachable;
           if
           :: round == HANDOVER_ROUNDS -> unreachable = unreachable | slots; break
           :: else -> round++
           fi
        fi
     fi
  od;
  if :: unreachable != 0 -> nudge(e, unreachable) :: else fi;
  GHOST(if :: handed == NOTHANDED && held == DROPPABLE -> atomic { noteDropped() } :: else fi)
}

inline linuxSet(e) {
  KP(eventSetEnter)
  GHOST(inSet[me] = 1;)
#ifdef FAULT_STALE_SET
  /* The set of the last round: it decides on a header value read before it looked. It takes
   * effect where it finds the event signalled, releases a waiter or signals it. */
  atomic {
    nowSignalled = signalled[e]; slots = counted[e]
    GHOST(; if :: nowSignalled -> noteSet(); noteDropped() :: else fi)
  }
  do
  :: nowSignalled -> break
  :: else ->
     unreachable = 0;
     handed = NOTHANDED;
     held = DROPPABLE;
     if :: slots != 0 -> handToWaiter(e, slots, held, unreachable, handed) :: else fi;
     if
     :: handed == TOWAITER -> break
     :: else ->
        atomic {
          if
          :: signalled[e] == nowSignalled && counted[e] == slots ->
             signalled[e] = 1; ok = 1 GHOST(; noteSet())
          :: else ->
             nowSignalled = signalled[e]; slots = counted[e]; ok = 0
             GHOST(; if :: nowSignalled -> noteSet(); noteDropped() :: else fi)
          fi
        }
        if :: ok -> break :: else fi
     fi
  od;
#else
  atomic {
    nowSignalled = signalled[e]; slots = counted[e]; signalled[e] = 1
    GHOST(; noteSet())
  }
  KP(eventSetSignalled);
  if
  :: slots == 0 -> GHOST(if :: nowSignalled -> atomic { noteDropped() } :: else fi)
  :: !nowSignalled && slots != 0 -> held = INHEADER; handOver(e, slots, held)
  :: nowSignalled && slots != 0 -> held = DROPPABLE; handOver(e, slots, held)
  fi;
#endif
  GHOST(inSet[me] = 0;)
  CLEAR_EVENT_LOCALS
}

inline linuxReset(e) {
  KP(eventResetEnter)
  atomic {
    nowSignalled = signalled[e]; slots = counted[e]; signalled[e] = 0
    GHOST(; if :: nowSignalled && slots == 0 -> noteDropped() :: else fi)
  }
  KP(eventResetDropped);
#ifndef FAULT_STALE_SET
  if
  :: nowSignalled && slots != 0 -> held = DROPPABLE; handOver(e, slots, held)
  :: else
  fi;
#endif
  CLEAR_EVENT_LOCALS
}

/* Event::wait: the pending signal, or a slot to sleep in until a release or the deadline. */
inline linuxWait(e, result, since) {
  KP(eventWaitEnter)
  atomic {
    if
    :: signalled[e] -> signalled[e] = 0; result = 1 GHOST(; noteTaken(me))
    :: else -> result = 0
    fi
  }
  if
  :: result
  :: else ->
     /* claimSlot: under the slot's release lock, with its mutex taken, the slot is marked and
      * counted in one step with looking for a pending signal. When every slot is taken, the
      * header is looked at, and the timed rule tries the slots again. */
     do
     :: claim = 0;
        i = 0;
        do
        :: i == NSLOT -> break
        :: i < NSLOT ->
           s = SLOT(e, i);
           atomic {
             if
             :: FREE(releaseLock[s]) && FREE(owner[s]) ->
                releaseLock[s] = me;
                KP(eventWaitLocked);
                owner[s] = me;
                KP(eventWaitOwnsSlot);
                word[s] = WAITING;
                KP(eventWaitMarked);
                ok = 1
             :: else -> ok = 0
             fi
           }
           if
           :: !ok -> i++
           :: else ->
              atomic {
                if
                :: signalled[e] ->
                   signalled[e] = 0; counted[e] = counted[e] & ~(1 << i); claim = 2 GHOST(; noteTaken(me));
                   KP(eventWaitCounted);
                   word[s] = 0; releaseLock[s] = 0; owner[s] = 0; result = 1
                :: else ->
                   counted[e] = counted[e] | (1 << i); claim = 1 GHOST(; noteWaiting(me));
                   KP(eventWaitCounted);
                   releaseLock[s] = 0
                fi
              }
              break
           fi
        od;
        if
        :: claim != 0 -> break
#ifdef FAULT_SPIN
        /* The fault: the slots are tried again at once, without the poll's sleep. A waiter
         * beside one that sleeps in the only slot spins until a set or its time-out. */
        :: else ->
           if
           :: atomic { signalled[e] -> signalled[e] = 0; result = 1 GHOST(; noteTaken(me)) }; break
           :: MAY_TIME_OUT(since) -> break
           :: else
           fi
#else
        /* Every slot taken: the header is looked at, then again after the poll's sleep, until
         * it holds a signal or the time is out. Looks that find nothing change nothing, so the
         * model's poll sleeps until then at once, and tries no slot again: a signal that a
         * later slot would bring is the header's as long as nobody is counted. */
        :: else ->
           GHOST(polling[me] = 1;)
           do
           :: atomic { signalled[e] -> signalled[e] = 0; result = 1 GHOST(; noteTaken(me)) }; break
           :: MAY_TIME_OUT(since) -> break
           od;
progress_polled:
           skip;
           GHOST(polling[me] = 0;)
           break
#endif
        fi
     od;
     if
     :: claim == 0
     :: claim == 2
     :: claim == 1 ->
        took = 0;
        do
        :: w = word[s];
           if
           :: (w & RELEASED) != 0 -> result = 1; break
           :: (w & RELEASED) == 0 && (w & NUDGED) != 0 -> word[s] = word[s] & ~NUDGED
           :: (w & (RELEASED | NUDGED)) == 0 ->
              if
              :: atomic {
                   signalled[e] -> signalled[e] = 0; took = 1; result = 1
                   GHOST(; noteTaken(me))
                 };
                 break
              :: else ->
                 if
                 :: MAY_TIME_OUT(since) ->
                    atomic {
                      if
                      :: word[s] == w -> word[s] = w | GAVEUP; ok = 1 GHOST(; noteWaitOver(me))
                      :: else -> ok = 0
                      fi
                    }
                    if :: ok -> KP(eventWaitGaveUp); break :: else fi
                 :: true -> futexWait(s, w, since); KP(eventWaitWoken)
                 fi
              fi
           fi
        od;
        two = 0;
        if
        :: took ->
           atomic {
             if
             :: (word[s] & RELEASED) == 0 -> word[s] = word[s] | GAVEUP
             :: else -> two = 1  /* it gives the second back with a set of its own */
             fi
           }
        :: else
        fi;
        counted[e] = counted[e] & ~(1 << i);
        KP(eventWaitUncounted);
        owner[s] = 0;
        if :: two -> linuxSet(e) :: else fi
     fi
  fi;
  CLEAR_EVENT_LOCALS
}

#ifdef FAULT_COUNT_AFTER_MARK
/* The first kill-safe event: waiters counted by a number, a slot marked before it is counted,
 * and a clean-up that gives a share back for every marked slot it frees. */
byte waiterCount[EVENT_COUNT];

/* Frees a slot that a dead waiter left marked, giving its share of the count back. */
inline clearLeftover(e, s) {
  atomic { if :: word[s] != 0 -> word[s] = 0; waiterCount[e]-- :: else fi }
}

inline countedSet(e) {
  atomic { nowSignalled = signalled[e]; slots = waiterCount[e] }
  do
  :: nowSignalled -> break
  :: else ->
     handed = NOTHANDED;
     i = 0;
     do
     :: slots == 0 || i == NSLOT -> break
     :: slots != 0 && i < NSLOT ->
        s = SLOT(e, i);
        if
        :: word[s] != WAITING -> i++
        :: else ->
           tryLock(owner[s], ok);
           if
           :: ok -> clearLeftover(e, s); owner[s] = 0; i++
           :: else ->
              atomic {
                if
                :: word[s] == WAITING -> word[s] = RELEASED; sleeper[s] = 0; handed = TOWAITER
                :: else
                fi
              }
              if :: handed == TOWAITER -> break :: else -> i++ fi
           fi
        fi
     od;
     if
     :: handed == TOWAITER -> break
     :: else ->
        atomic {
          if
          :: signalled[e] == nowSignalled && waiterCount[e] == slots -> signalled[e] = 1; ok = 1
          :: else -> nowSignalled = signalled[e]; slots = waiterCount[e]; ok = 0
          fi
        }
        if :: ok -> break :: else fi
     fi
  od
}

inline countedWait(e, result, since) {
  result = 0;
  atomic { if :: signalled[e] -> signalled[e] = 0; result = 1 :: else fi }
  if
  :: result
  :: else ->
     claim = 0;
     i = 0;
     do
     :: i == NSLOT -> break
     :: i < NSLOT ->
        s = SLOT(e, i);
        tryLock(owner[s], ok);
        if
        :: !ok -> i++
        :: else -> clearLeftover(e, s); claim = 1; break
        fi
     od;
     if
     :: claim == 0 ->
        do
        :: atomic { signalled[e] -> signalled[e] = 0; result = 1 }; break
        :: MAY_TIME_OUT(since) -> break
        od
     :: else ->
        word[s] = WAITING;
        atomic {
          if
          :: signalled[e] -> signalled[e] = 0; result = 1
          :: else -> waiterCount[e]++
          fi
        }
        if
        :: result -> word[s] = 0; owner[s] = 0
        :: else ->
           do
           :: word[s] == RELEASED -> result = 1; break
           :: word[s] != RELEASED ->
              futexWait(s, WAITING, since);
              atomic { if :: MAY_TIME_OUT(since) && word[s] == WAITING -> word[s] = 0; ok = 1 :: else -> ok = 0 fi }
              if :: ok -> break :: else fi
           od;
           word[s] = 0;
           waiterCount[e]--;
           owner[s] = 0
        fi
     fi
  fi
}
#endif

/* ---- Ideal auto-reset events (a kernel's, as on Windows) ------------------------------- */

byte idealWaitingOn[MAXTHREAD];  /* the event a thread waits on, plus 1 */
bool idealReleased[MAXTHREAD];

inline idealSet(e) {
  atomic {
    t = 0;
    do
    :: t == MAXTHREAD -> signalled[e] = 1; break
    :: t < MAXTHREAD && idealWaitingOn[t] == e + 1 && !dead[procOf[t]] ->
       idealWaitingOn[t] = 0; idealReleased[t] = 1; break
    :: t < MAXTHREAD && !(idealWaitingOn[t] == e + 1 && !dead[procOf[t]]) -> t++
    od;
    t = 0
  }
}

inline idealReset(e) { signalled[e] = 0 }

inline idealWait(e, result, since) {
  atomic {
    if
    :: signalled[e] -> signalled[e] = 0; result = 1
    :: else -> result = 0; idealReleased[me] = 0; idealWaitingOn[me] = e + 1
    fi
  }
  if
  :: result
  :: else ->
     if
     :: atomic { idealReleased[me] -> idealReleased[me] = 0; result = 1 }
     :: atomic { MAY_TIME_OUT(since) && idealWaitingOn[me] == e + 1 -> idealWaitingOn[me] = 0 }
     fi;
progress_idealSlept:
     skip
  fi
}

#if EVENTS == IDEAL
#define eventSet(e) idealSet(e)
#define eventReset(e) idealReset(e)
#define eventWait(e, r, since) idealWait(e, r, since)
#elif defined(FAULT_COUNT_AFTER_MARK)
#define eventSet(e) countedSet(e)
#define eventReset(e) signalled[e] = 0
#define eventWait(e, r, since) countedWait(e, r, since)
#else
#define eventSet(e) linuxSet(e)
#define eventReset(e) linuxReset(e)
#define eventWait(e, r, since) linuxWait(e, r, since)
#endif

/* What a thread killed inside a wait leaves: the kernel takes it off every futex queue. */
inline forgetWaits() {
  atomic {
    t = 0;
    do
    :: t == EVENT_COUNT * NSLOT -> break
    :: t < EVENT_COUNT * NSLOT -> if :: sleeper[t] == me -> sleeper[t] = 0 :: else fi; t++
    od;
    idealWaitingOn[me] = 0;
    GHOST(noteWaitOver(me); if :: inSet[me] -> noteKilledSet() :: else fi; ended[me] = 1;)
    t = 0
  }
}

/* The locals that the event's steps use, in every thread that calls them. */
#define EVENT_LOCALS \
  byte i, s, w, t, slots, unreachable, round, handed, claim, held; \
  bool ok, nowSignalled, took, two

/* ---- The status block, as far as the exchange reads it --------------------------------- */

/* Whether the last change of changeCounter was a notice's (noticeCounter equals it): all that
 * the exchange decides on the counters. */
bool noticeLast;
bool hostRunning;
bool companionWaiting;
byte listMutex;  /* the holder's thread id: a robust mutex */

#if SCENARIO == PAINT

/* ---- Paint handshake and notices -------------------------------------------------------- */

#define paintStart 0
#define paintFinish 1

#ifndef FRAMES
#define FRAMES 2
#endif
#ifndef POSITION
#define POSITION 1
#endif
#ifndef NOTICES
#define NOTICES 1
#endif

/* The list mutex (NamedMutex::lock) with a time-out: busy while another live thread holds it
 * for its time. A robust mutex: one whose holder died is taken over. */
inline lockListMutex(ok) {
  KP(mutexLockEnter)
  if
  :: atomic { FREE(listMutex) -> listMutex = me; ok = 1 }
  :: atomic { !FREE(listMutex) -> ok = 0 }  /* its time ran out, asleep in the kernel */
progress_lockTimedOut:
     skip
  fi;
  if :: ok -> KP(mutexLocked) :: else fi
}

inline unlockListMutex() {
  KP(mutexUnlockEnter)
  listMutex = 0;
  KP(mutexUnlocked)
}

/* HX_StartExternalPaintNow_V01 */
inline hostPaint() {
  lockListMutex(ok);
  if
  :: ok ->
     KP(hostPaintLocked);
     KP(hostPaintRead);
     noticeLast = 0;
     KP(hostPaintCounted);
     KP(hostPaintPublished);
     eventReset(paintFinish);
     KP(hostPaintFinishDropped);
     eventSet(paintStart);
     KP(hostPaintWoke);
     if
     :: companionWaiting ->
        /* A companion that ended with an earlier host left companionWaiting 1: waiting for
         * nobody may run out its time (NO_PEER never equals a count of kills). */
        atomic { if :: dead[companionProc] -> since = NO_PEER :: else -> since = killEpoch fi };
        eventWait(paintFinish, finished, since);
        KP(hostPaintWaited);
        if
        :: !finished ->
           noticeLast = 0;
           KP(hostPaintTimedOut);
           companionWaiting = 0
        :: else
        fi
     :: else
     fi;
     unlockListMutex()
  :: else
  fi
}

/* HX_ShowGreenState: no lock; it sets the start event beside the paint call. */
inline greenState() {
  noticeLast = 1;
  eventSet(paintStart)
}

/* HX_SetPosition: one attempt at the lock; dropped while the last change was a notice. */
inline setPosition() {
  tryLock(listMutex, ok);
  if
  :: ok ->
     if :: !noticeLast -> eventSet(paintStart) :: else fi;
     unlockListMutex()
  :: else
  fi
}

/* HX_Exit_V01, as far as the paint pair goes: the command thread's part is in COMMAND. */
inline hostEnd() {
  hostRunning = 0;
  noticeLast = 0;
  eventReset(paintFinish);
  eventSet(paintStart)
}

proctype HostDrawing(byte me; byte proc; byte frames) {
  EVENT_LOCALS;
  bool finished;
  byte since, n;
  {
    hostRunning = 1;
    n = 0;
    do
    :: n < frames -> hostPaint(); n++
    :: n == frames -> break
    od;
    hostEnd();
    /* No host comes after this one: the companion's process ends, as one does that waits for
     * no host (a process that ends holds no lock, as one that is killed). */
    atomic { hostGone = 1; if :: !companionSawHost -> dead[companionProc] = 1 :: else fi }
  } unless { dead[proc] };
  forgetWaits();
  hostThreads--
}

proctype HostNotices(byte me; byte proc) {
  EVENT_LOCALS;
  byte n;
  {
    n = 0;
    do
    :: n < NOTICES -> greenState(); n++
    :: n == NOTICES -> break
    od;
    if :: POSITION -> setPosition() :: else fi
  } unless { dead[proc] };
  forgetWaits();
  hostThreads--
}

/* TARVEX_PaintFinishedGiveNext_V01 in its loop, until a snapshot shows that the host it saw
 * has ended (then the process ends, and others may see it as they see a kill). */
proctype CompanionDrawing(byte me; byte proc) {
  EVENT_LOCALS;
  bool woken, seen, atEntry;
  byte since;
  {
    do
    :: atEntry = hostRunning;  /* before pending wake-ups are dropped */
       companionWaiting = 1;
       KP(companionPaintMarked);
       eventReset(paintStart);
       KP(companionPaintStartsDropped);
       eventSet(paintFinish);
       KP(companionPaintFinished);
       if
#ifndef FAULT_HOST_END_DROPPED
       :: (companionSawHost || atEntry) && !hostRunning -> skip  /* host end since */
#endif
       :: else ->
          do
          :: since = killEpoch;
             eventWait(paintStart, woken, since);
             if
             :: woken -> break
             :: else -> companionWaiting = 1
             fi
          od
       fi;
       KP(companionPaintWoken);
       seen = hostRunning;  /* in the snapshot */
       KP(companionPaintCounted);
       if
       :: (companionSawHost || atEntry) && !seen -> break
       :: else -> companionSawHost = seen
       fi
    od;
    atomic { killEpoch++; dead[proc] = 1 }  /* in this order: the escape below comes at once */
  } unless { dead[proc] };
  forgetWaits()
}

#endif /* PAINT */

#if SCENARIO == COMMAND

/* ---- Command channel -------------------------------------------------------------------- */

#define handlerStart 0
#define handlerFinish 1

#ifndef REQUESTS
#define REQUESTS 2
#endif

/* The CommandArea and ReplyArea of the block, each by what it holds: the tag of the command
 * written, the tag of the command a reply answers (0: a reply that answers nothing). */
byte commandArea;
byte replyArea;

/* The tags, in the library's own object beside the block. */
byte nextTag;
byte requestTag;     /* the tag of the command in the area; with WRITING while it is written */
byte servedTag;      /* the tag of the command a host received last */
byte servedArea;     /* what the area held then */
byte replyTag;       /* the tag of the command the last reply answers */
byte taggedHost;     /* the process of the host that answers with tags */

bool received[8];    /* commands that some host received */
byte hostEnds[MAXPROC];      /* host ends that each process announced ... */
byte hostEndsTaken[MAXPROC]; /* ... and that its command service took */

#ifdef FAULT_UNTAGGED
#define TAGGED 0
#else
#define TAGGED 1
#endif
#define WRITING 8

/* SendCommand */
inline sendCommand(answered) {
  /* A request in progress at a kill may run out its time; one that begins after it may not. */
  since = killEpoch;
  atomic { nextTag++; tag = nextTag }
  /* With tags, a release left from an earlier reply goes before the command is written: a host
   * that serves the command at once (woken by a signal a killed requester left) answers after
   * this point. Without them, after: a late reply would otherwise answer this request. */
  if :: TAGGED -> eventReset(handlerFinish) :: else fi;
  /* The tag says "being written" around the command, so that a host woken meanwhile (by a
   * signal a killed requester left) never takes a half-written command for this one. */
  if :: TAGGED -> requestTag = tag | WRITING :: else fi;
  commandArea = tag;
  if :: TAGGED -> requestTag = tag :: else fi;
  KP(requestWritten);
  if :: !TAGGED -> eventReset(handlerFinish) :: else fi;
  KP(requestFinishDropped);
  eventSet(handlerStart);
  KP(requestSignalled);
  answered = 0;
  do
  :: eventWait(handlerFinish, woken, since);
     if
     :: !woken -> break
     :: else ->
        /* The reply between two reads of its tag: a reply is written before its tag, and a
         * host's first call marks the area as answering nothing before it writes it, so a tag
         * that is this command's on both sides vouches for what was read between. */
        replyTagBefore = replyTag;
        reply = replyArea;
        if
        :: !TAGGED || (replyTagBefore == tag && replyTag == tag) || taggedHost == 0 ->
           answered = 1; break
        :: else -> reply = 0  /* a late reply to another command: not this one's */
        fi
     fi
  od;
  replyTagBefore = 0;
  KP(requestWaited);
  if
  :: answered -> assert(reply == tag); reply = 0
  :: else ->
     eventReset(handlerStart);
     /* A tagged host that died is forgotten, so that a host without tags is answered. */
     atomic { if :: taggedHost != 0 && dead[taggedHost] -> taggedHost = 0 :: else fi }
  fi
}

proctype CompanionRequests(byte me; byte proc; byte requests) {
  EVENT_LOCALS;
  bool answered, woken;
  byte tag, since, n, reply, replyTagBefore;
  {
    n = 0;
    do
    :: n < requests -> sendCommand(answered); n++
    :: n == requests -> break
    od;
    requestsDone = 1
  } unless { dead[proc] };
  forgetWaits()
}

/* HX_CommandHandler, over and over, until host end releases it. */
proctype HostCommands(byte me; byte proc) {
  EVENT_LOCALS;
  bool awaitingReply, woken, ended;
  byte answering, since, command, commandTag;
  {
    do
    :: if :: TAGGED -> taggedHost = proc :: else fi;
       if
       :: awaitingReply ->
          replyArea = answering;
          if :: TAGGED -> replyTag = answering :: else fi;
          KP(handlerReplyWritten);
          /* Without tags a pending command signal cannot be told from a stale one: it goes. */
          if :: !TAGGED -> eventReset(handlerStart) :: else fi;
          KP(handlerStartsDropped);
          eventSet(handlerFinish);
          KP(handlerReleased)
       :: else ->
          /* The first call of a process writes its reply and answers nobody: the area first says
           * so, then holds its reply. */
          if :: TAGGED -> replyTag = 0 :: else fi;
          replyArea = 0;
#ifdef FAULT_FIRST_CALL
          /* ... the fault: it answers the pending request, with a reply to nothing. */
          replyTag = requestTag;
          eventSet(handlerFinish)
#else
          skip
#endif
       fi;
       awaitingReply = 0;
       ended = 0;
       do
       :: atomic { hostEnds[proc] != hostEndsTaken[proc] -> hostEndsTaken[proc] = hostEnds[proc]; ended = 1 };
          break
       :: else ->
          since = killEpoch;
          eventWait(handlerStart, woken, since);
          if
          :: woken ->
             /* The command between two reads of its tag. A signal whose command is still being
              * written, or was received already (a host end or a request that a killed
              * process left), is not a command: the command's own signal comes after it. */
             commandTag = requestTag;
             command = commandArea;
             if
             :: TAGGED && ((commandTag & WRITING) != 0 || requestTag != commandTag) ->
                commandTag = 0; command = 0
             :: TAGGED && commandTag == servedTag && command == servedArea ->
                commandTag = 0; command = 0
             :: else -> break
             fi
          :: else
          fi
       od;
       if :: ended -> break :: else fi;
       KP(handlerWoken);
       KP(handlerCopied);
       if
       :: atomic { hostEnds[proc] != hostEndsTaken[proc] -> hostEndsTaken[proc] = hostEnds[proc] };
          break
       :: else
       fi;
       if :: TAGGED -> servedTag = commandTag; servedArea = command :: else fi;
       assert(!received[command]);
       received[command] = 1;
       answering = command;
       awaitingReply = 1
    od
  } unless { dead[proc] };
  forgetWaits();
  hostThreads--
}

/* HX_Exit_V01, as far as the command channel goes, once the companion is done. */
proctype HostEnd(byte me; byte proc) {
  EVENT_LOCALS;
  {
    requestsDone;
    hostRunning = 0;
    hostEnds[proc]++;
    eventSet(handlerStart);
    /* Up to 15 steps of 100 ms for the command thread, then 200 ms: it may or may not be back.
     * Without tags the release that no command thread took is withdrawn, or a host that starts
     * later would serve it as a command; with them such a signal is known as stale, and it
     * stays, so that a command thread on its way into its wait still finds it. */
    if :: hostThreads == 1 :: true fi;
    if :: !TAGGED -> eventReset(handlerStart) :: else fi
  } unless { dead[proc] };
  forgetWaits();
  hostThreads--
}

#endif /* COMMAND */

#if SCENARIO == EVENT

/* ---- The event on its own ---------------------------------------------------------------- */

#define theEvent 0

#ifndef WAITS
#define WAITS 2
#endif
#ifndef SETS
#define SETS 1
#endif
#ifndef SECOND_WAITER
#define SECOND_WAITER 0
#endif
#ifndef RESETS
#define RESETS 0
#endif

byte waiterProc;  /* the first waiter's process now */
byte setterProc;  /* the first setter's process now */

proctype Waiter(byte me; byte proc; byte waits) {
  EVENT_LOCALS;
  bool woken;
  byte since, n;
  {
    n = 0;
    do
    :: n < waits -> since = killEpoch; eventWait(theEvent, woken, since); woken = 0; since = 0; n++
    :: n == waits -> break
    od
  } unless { dead[proc] };
  forgetWaits()
}

proctype Setter(byte me; byte proc; byte sets) {
  EVENT_LOCALS;
  byte n;
  {
    n = 0;
    do
    :: n < sets -> eventSet(theEvent); n++
    :: n == sets -> break
    od
  } unless { dead[proc] };
  forgetWaits()
}

proctype Resetter(byte me; byte proc) {
  EVENT_LOCALS;
  { eventReset(theEvent) } unless { dead[proc] };
  forgetWaits()
}

/* Once nothing can move: every thread has ended but a waiter that still waits for a signal (in
 * its slot or without one); the event holds what was given and not taken or dropped (but for
 * what killed sets took with them); a live waiter that still waits saw every set of its wait go
 * to another thread, and sleeps beside no signal. A waiter may end so (the sets it waits for
 * found the event signalled, or went to another waiter), so an end in which a thread still
 * waits is not an error of itself here (pan -E): these assertions say which ends are sound. */
proctype FinalCheck() {
  byte k;
  end:
  timeout ->
  k = 1;
  do
  :: k == nextThread -> break
  :: k < nextThread -> assert(ended[k] || waiting[k] || polling[k]); k++
  od;
  assert(signals >= signalled[theEvent] && signals <= signalled[theEvent] + killedSets);
  k = 0;
  do
  :: k == MAXTHREAD -> break
  :: k < MAXTHREAD ->
     assert(!(waiting[k] && !dead[procOf[k]]) || debt[k] <= NO_DEBT + slack[k]);
     k++
  od;
  k = 0;
  do
  :: k == EVENT_COUNT * NSLOT -> break
  :: k < EVENT_COUNT * NSLOT ->
     assert(!(sleeper[k] != 0 && !dead[procOf[sleeper[k]]] && signalled[theEvent]));
     k++
  od
}

#endif /* EVENT */

/* ---- The run: a host and a companion, and maybe a kill with a fresh process after it ---- */

inline startHost(frames) {
  hostProc = nextProc;
  nextProc++;
#if SCENARIO == PAINT
  hostThreads = hostThreads + 2;
  START(HostDrawing(nextThread, hostProc, frames), hostProc);
  START(HostNotices(nextThread, hostProc), hostProc)
#else
  hostThreads = hostThreads + 2;
  START(HostCommands(nextThread, hostProc), hostProc);
  START(HostEnd(nextThread, hostProc), hostProc)
#endif
}

inline startCompanion(work) {
  companionProc = nextProc;
  nextProc++;
  companionSawHost = 0;
#if SCENARIO == PAINT
  START(CompanionDrawing(nextThread, companionProc), companionProc)
#else
  START(CompanionRequests(nextThread, companionProc, work), companionProc)
#endif
}

#if SCENARIO == EVENT
init {
  atomic {
    waiterProc = nextProc; nextProc++;
    START(Waiter(nextThread, waiterProc, WAITS), waiterProc);
    if :: SECOND_WAITER -> START(Waiter(nextThread, nextProc, 1), nextProc); nextProc++ :: else fi;
    setterProc = nextProc; nextProc++;
    START(Setter(nextThread, setterProc, SETS), setterProc);
    START(Setter(nextThread, nextProc, SETS), nextProc); nextProc++;
    if :: RESETS -> START(Resetter(nextThread, nextProc), nextProc); nextProc++ :: else fi;
    run FinalCheck()
  }
#if KILL == WAITER
  if
  :: atomic { dead[waiterProc] = 1; killEpoch++; waiterProc = nextProc; nextProc++; START(Waiter(nextThread, waiterProc, 1), waiterProc) }
  :: skip
  fi
#endif
#if KILL == SETTER
  if
  :: atomic {
       dead[setterProc] = 1; killEpoch++;
       setterProc = nextProc; nextProc++; START(Setter(nextThread, setterProc, 1), setterProc)
     }
  :: skip
  fi
#endif
}
#else
init {
  atomic {
#if SCENARIO == PAINT
    startHost(FRAMES);
    startCompanion(0)
#else
    startHost(0);
    startCompanion(REQUESTS)
#endif
  }
#if KILL == HOST
  /* Any moment while the host runs; its replacement starts at some later moment. */
  if
  :: atomic { hostThreads > 0 && !hostGone -> dead[hostProc] = 1; killEpoch++ }
     atomic { hostThreads == 0 -> startHost(1) }
  :: skip
  fi
#endif
#if KILL == COMPANION
  if
  :: atomic {
       !hostGone && !requestsDone ->
       dead[companionProc] = 1; killEpoch++; startCompanion(1)
     }
  :: skip
  fi
#endif
}
#endif
