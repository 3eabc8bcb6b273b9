/* A host written in C: includes the host header, loads chatwarden.so with
 * dlopen and calls its exports by name. Exit status 0 means every check
 * held; each failed check prints one line. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CCheck.h"
#include "stdda_cl.h"


/* Returns nonzero only when TAIL is a suffix of S; the length comparison keeps S + n - m inside S,
   and an empty TAIL always matches. */
static int ends_with(const char* s, const char* tail) {
  size_t n = strlen(s), m = strlen(tail);
  return n >= m && strcmp(s + n - m, tail) == 0;
}

int main(void) {
  /* mkdtemp overwrites the six X characters in place, so dir has to be a writable array rather
     than a pointer to a literal. */
  char dir[] = "/tmp/prlctest-XXXXXX";
  if (!mkdtemp(dir)) return 2;
  char machine[256], logs[256], reg[300], cmd[400];
  snprintf(machine, sizeof machine, "%s/machine", dir);
  snprintf(logs, sizeof logs, "%s/logs", dir);
  /* The mkdir results go unchecked; a folder that could not be made shows up later, when fopen or
     the plug-in cannot use it. */
  mkdir(machine, 0700);
  mkdir(logs, 0700);
  snprintf(reg, sizeof reg, "%s/registry.reg", machine);
  FILE* f = fopen(reg, "wb");
  if (!f) return 2;
  /* Turns logging on with format value 2 and points the log folder at the logs directory; lines
     end in CRLF, as .reg text files use. */
  fprintf(f,
          "Windows Registry Editor Version 5.00\r\n\r\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Parlantis\\Server]\r\n"
          "\"LogFileEnabled\"=dword:00000001\r\n"
          "\"LogFileFormat\"=dword:00000002\r\n"
          "\"LogFileFolderPath\"=\"%s\"\r\n\r\n",
          logs);
  fclose(f);
  /* The plug-in reads these when it loads: MACHINE_DIR is where it finds registry.reg, and
     DEBUG_OUTPUT receives its diagnostic text, discarded here. */
  setenv("MACHINE_DIR", machine, 1);
  setenv("DEBUG_OUTPUT", "/dev/null", 1);
  /* A stand-in Domino server with the configuration database, as the
   * installer leaves it: the plug-in's rule store opens it at start. */
  char server[300], ini[340], setup[1200];
  snprintf(server, sizeof server, "%s/server", dir);
  snprintf(ini, sizeof ini, "%s/sametime/notes.ini", server);
  /* Every path is single-quoted for the shell; the second command runs only if the first
     succeeded, and NOTES_INI points it at the ini the first one created. */
  snprintf(setup, sizeof setup,
           "'%s' init '%s' >/dev/null && NOTES_INI='%s' '%s' create prlconfig.ntf prlconfig.nsf >/dev/null", DOMINOSRV_EXE,
           server, ini, NSFDB_EXE);
  if (system(setup) != 0) return 2;
  /* Set in this process after setup, so the plug-in loaded next opens the same ini. */
  setenv("NOTES_INI", ini, 1);

  /* A null handle ends the run with status 1 before any check runs. */
  void* h = loadPlugin(CHATWARDEN_SO);
  if (!h) return 1;
  PFN_stDdaClInit init;
  BIND_EXPORT(h, init, "stDdaClInit");
  PFN_stDdaClTerminate term;
  BIND_EXPORT(h, term, "stDdaClTerminate");
  PFN_stDdaClTimerEvent timer;
  BIND_EXPORT(h, timer, "stDdaClTimerEvent");
  PFN_stDdaClSessionPolicycheckFunc policy;
  BIND_EXPORT(h, policy, "stDdaClSessionPolicycheckFunc");
  PFN_stDdaClCleanSrvMsgs clean;
  BIND_EXPORT(h, clean, "stDdaClCleanSrvMsgs");
  /* All five pointers are called below, so the run stops here if any export failed to bind. */
  CHECK(init && term && timer && policy && clean);
  if (g_failures) return 1;

  /* version is in-out: the host offers its SPI version and the plug-in writes back the one it
     answers with. */
  int32_t version = ST_DDA_CL_SPI_VERSION, indicator = 0;
  uint32_t initFlags = 0;
  char dirType[ST_DDA_DIR_TYPE_SIZE] = "", libVersion[ST_DDA_LIB_VERSION_SIZE] = "", msg[ST_DDA_STATUS_MSG_SIZE] = "";
  CHECK(init(&version, 0, &initFlags, dirType, libVersion, &indicator, msg) == ST_DDA_API_OK);
  CHECK(version == ST_DDA_CL_SPI_VERSION);
  CHECK(indicator == PLUGIN_STATUS_RUNNING);
  CHECK(strcmp(dirType, "Lotus Domino") == 0);
  CHECK(strcmp(libVersion, "9.5.6.5") == 0);
  CHECK(ends_with(msg, "loaded and initialized."));

  SrvMsg* list = NULL;
  int32_t count = 0;
  /* Only the return code is checked; the returned list and count are not inspected. */
  CHECK(policy("CN=A/O=X", "CN=B/O=X", &list, &count) == ST_DDA_API_OK);
  timer();

  /* A record the host built itself: static, so its text stays. */
  SrvMsg* own = (SrvMsg*)malloc(sizeof(SrvMsg));
  static char text[] = "kept";
  /* isStatic 1 marks the record and its text as the host's, so clean must leave the text alone;
     strcmp afterwards shows the buffer is unchanged. */
  own->isStatic = 1;
  own->recipient = ST_DDA_SRVMSG_TO_SENDER;
  own->textLen = 4;
  own->text = text;
  CHECK(clean(own, 1) == ST_DDA_API_OK);
  CHECK(strcmp(text, "kept") == 0);

  /* term takes no arguments, so the checks after it read indicator and msg through the pointers
     init received; msg must now end with "unloaded." while indicator stays RUNNING. */
  term();
  CHECK(indicator == PLUGIN_STATUS_RUNNING);
  CHECK(ends_with(msg, "unloaded."));
  dlclose(h);

  /* Cleanup runs whatever the checks found; failing to remove the folder only prints a line and
     does not change the exit status. */
  snprintf(cmd, sizeof cmd, "rm -rf '%s'", dir);
  if (system(cmd) != 0) fprintf(stderr, "could not remove %s\n", dir);
  if (g_failures == 0) printf("C host: all checks held\n");
  /* Exit 0 only when no CHECK failed. */
  return g_failures == 0 ? 0 : 1;
}
