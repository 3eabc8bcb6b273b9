// A second process for the tests: reads or creates what the test process
// shares through the data folder, with a runtime of its own.
//   notes_probe stat PATTERN      print the matching statistics
//   notes_probe mqcreate NAME     print the status of MQCreate
//   notes_probe mqcrash NAME TEXT create NAME, put TEXT in it and end
//                                 without closing anything, as a crash would
//   notes_probe mqput NAME N TEXT put N messages "TEXT-i" into NAME; print
//                                 how many went in and how many found it full
//   notes_probe task              run a server task that logs one line
//   notes_probe waittask          a server task waiting on its queue
//                                 MQ$WAITER for a minute, then logging how
//                                 the wait ended and after how long
//   nprobe (copied under that name) a server task "probe" serving its queue
//                                 MQ$PROBE until asked to quit
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "notes/NotesApi.h"
#include "notes/NotesHelpers.h"
#include "notes/ServerTask.h"
#include "notes/StandInServer.h"

using namespace notes;

static STATUS taskMain(HMODULE, int, char**) {
  AddInLogMessageText(notesApi(), "%s task ran", 0, "Probe:");
  return 7;
}

static STATUS serveMain(HMODULE, int, char**) {
  INotesApi& api = notesApi();
  STATUS s = api.MQCreate("MQ$PROBE", 0, 0);
  MQHANDLE hQueue = 0;
  if (s == NOERROR) s = api.MQOpen("MQ$PROBE", 0, &hQueue);
  if (s != NOERROR) {
    AddInLogErrorText(api, "%s Unable to load", s, "Probe:");
    return 0;
  }
  AddInLogMessageText(api, "%s started", 0, "Probe:");
  while (!api.AddInShouldTerminate()) {
    char aMsg[MQ_MAX_MSGSIZE + 1];
    WORD nLen = 0;
    while (api.MQGet(hQueue, aMsg, MQ_MAX_MSGSIZE, 0, 0, &nLen) == NOERROR) {
      aMsg[nLen] = '\0';
      AddInLogMessageText(api, "%s received %s", 0, "Probe:", aMsg);
    }
    api.MQWait(hQueue, 1000);
  }
  api.MQClose(hQueue, 0);
  AddInLogMessageText(api, "%s stopped", 0, "Probe:");
  return 0;
}

static STATUS waitMain(HMODULE, int, char**) {
  INotesApi& api = notesApi();
  MQHANDLE hQueue = 0;
  STATUS s = api.MQCreate("MQ$WAITER", 0, 0);
  if (s == NOERROR) s = api.MQOpen("MQ$WAITER", 0, &hQueue);
  if (s != NOERROR) return s;
  AddInLogMessageText(api, "%s waiting", 0, "Probe:");
  auto tStart = std::chrono::steady_clock::now();
  s = api.MQWait(hQueue, 60000);
  long nMs = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count());
  AddInLogMessageText(api, "%s wait ended with 0x%04X after %ld ms, terminate %d", 0, "Probe:", s, nMs,
                      api.AddInShouldTerminate() ? 1 : 0);
  api.MQClose(hQueue, 0);
  return 0;
}

int main(int argc, char** argv) {
  if (std::strstr(argv[0], "nprobe")) return runServerTask(argc, argv, "probe", serveMain);
  if (argc >= 2 && std::strcmp(argv[1], "task") == 0) return runServerTask(argc, argv, "probe", taskMain);
  if (argc >= 2 && std::strcmp(argv[1], "waittask") == 0) return runServerTask(argc, argv, "probe", waitMain);
  if (argc < 3) return 2;
  INotesApi& api = notesApi();
  if (api.NotesInit() != NOERROR) return 3;
  if (std::strcmp(argv[1], "stat") == 0) {
    for (const std::string& s : listStatistics(argv[2])) std::printf("%s\n", s.c_str());
  } else if (std::strcmp(argv[1], "mqcreate") == 0) {
    std::printf("0x%04X\n", api.MQCreate(argv[2], 0, 0));
  } else if (std::strcmp(argv[1], "mqput") == 0 && argc >= 5) {
    MQHANDLE h = 0;
    int nPut = 0, nFull = 0;
    if (api.MQOpen(argv[2], 0, &h) == NOERROR) {
      for (int i = 0, n = std::atoi(argv[3]); i < n; ++i) {
        std::string sText = std::string(argv[4]) + "-" + std::to_string(i);
        STATUS s = api.MQPut(h, 1, sText.data(), static_cast<WORD>(sText.size()), 0);
        nPut += s == NOERROR;
        nFull += s == ERR_MQ_FULL;
      }
      api.MQClose(h, 0);
    }
    std::printf("%d %d\n", nPut, nFull);
  } else if (std::strcmp(argv[1], "mqcrash") == 0 && argc >= 4) {
    MQHANDLE h = 0;
    STATUS s = api.MQCreate(argv[2], 0, 0);
    if (s == NOERROR) s = api.MQOpen(argv[2], 0, &h);
    if (s == NOERROR) s = api.MQPut(h, 1, argv[3], static_cast<WORD>(std::strlen(argv[3])), 0);
    std::printf("0x%04X\n", s);
    std::fflush(stdout);
    ::_exit(0);
  }
  api.NotesTerm();
  return 0;
}
