/* Two plain Winsock servers that answer what the bridge's flood test sends,
 * as baselines for the Windows bridge under Wine (tools/bench/bridge-bench.sh,
 * built by it with mingw-w64): how fast Wine's own socket layer takes a flood
 * of connections, with nothing of the bridge around it.
 *
 *   winsock-baseline.exe --poll|--iocp <origin> <first port> <last port>
 *
 * --poll: one thread, non-blocking sockets and WSAPoll over all of them.
 * --iocp: one thread, 16 AcceptEx waiting, overlapped WSARecv and one
 *         completion port, as the bridge's event loop (Boost.Asio) does.
 * Both bind the first free port of the range, print "<port> <token>", keep
 * at most 512 connections (the oldest is closed for a new one), answer a
 * head with the token (GET /status, POST /drawer: 200, closing; a drawer
 * prints "print_raw -" as the test server does), a preflight (204, kept
 * alive) and any other head (403, then the connection is shut for sending
 * and drained), and end when their standard input ends. */
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <mswsock.h>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define CAP 512
#define ACCEPTS_AHEAD 16
#define HEAD_BYTES 2048

typedef struct Conn Conn;
struct Conn {
  SOCKET s;
  int open;
  int reading; /* an overlapped read is out (--iocp) */
  char buf[HEAD_BYTES];
  int len;
  OVERLAPPED ov; /* --iocp: the read */
  Conn *prev, *next;
};

static Conn *oldest, *newest;
static Conn* dead; /* closed, to be freed once nothing refers to them */
static int count;
static SOCKET listener;
static char token[33], want[64], status_ok[512], drawer_ok[256];
static const char preflight_answer[] = "HTTP/1.1 204 No Content\r\n\r\n";
static const char refusal[] =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json; charset=utf-8\r\n"
    "Content-Length: 32\r\nConnection: close\r\n\r\n{\"error\":true,\"code\":\"forbidden\"}";

static DWORD WINAPI end_with_stdin(LPVOID unused) {
  char line[64];
  (void)unused;
  while (fgets(line, sizeof line, stdin)) {
  }
  ExitProcess(0);
  return 0;
}

static void unlink_conn(Conn* c) {
  if (c->prev) c->prev->next = c->next; else oldest = c->next;
  if (c->next) c->next->prev = c->prev; else newest = c->prev;
  c->prev = c->next = 0;
  --count;
}

static void close_conn(Conn* c) {
  if (!c->open) return;
  c->open = 0;
  closesocket(c->s);
  unlink_conn(c);
  /* One with a read out is freed when the read ends. */
  if (!c->reading) c->next = dead, dead = c;
}

static void free_dead(void) {
  while (dead) {
    Conn* c = dead;
    dead = c->next;
    free(c);
  }
}

static Conn* add_conn(SOCKET s) {
  Conn* c = calloc(1, sizeof *c);
  c->s = s;
  c->open = 1;
  c->prev = newest;
  if (newest) newest->next = c; else oldest = c;
  newest = c;
  ++count;
  if (count > CAP) close_conn(oldest);
  return c;
}

/* What has arrived on `c`: answers a whole head; 0 when `c` is closed. */
static int take(Conn* c, int n) {
  char* end;
  if (n <= 0) return close_conn(c), 0;
  c->len += n;
  c->buf[c->len] = 0;
  if (!(end = strstr(c->buf, "\r\n\r\n"))) {
    if (c->len >= HEAD_BYTES - 1) return close_conn(c), 0;
    return 1;
  }
  if (strstr(c->buf, want)) {
    const int drawer = strncmp(c->buf, "POST /drawer", 12) == 0;
    const char* answer = drawer ? drawer_ok : status_ok;
    send(c->s, answer, (int)strlen(answer), 0);
    if (drawer) printf("print_raw - 1b700019fa\n"), fflush(stdout);
    shutdown(c->s, SD_SEND);
  } else if (strncmp(c->buf, "OPTIONS", 7) == 0) {
    send(c->s, preflight_answer, sizeof preflight_answer - 1, 0);
  } else {
    send(c->s, refusal, sizeof refusal - 1, 0);
    shutdown(c->s, SD_SEND);
  }
  c->len = 0; /* drained from here on, or the next request */
  return 1;
}

static void run_poll(void) {
  static WSAPOLLFD fds[CAP + 2];
  static Conn* conns[CAP + 2];
  u_long yes = 1;
  ioctlsocket(listener, FIONBIO, &yes);
  for (;;) {
    int n = 0, i;
    Conn* c;
    fds[n].fd = listener, fds[n].events = POLLRDNORM, conns[n++] = 0;
    for (c = oldest; c; c = c->next) fds[n].fd = c->s, fds[n].events = POLLRDNORM, conns[n++] = c;
    if (WSAPoll(fds, (ULONG)n, 1000) <= 0) continue;
    for (i = 1; i < n; ++i) {
      if (!conns[i]->open || !(fds[i].revents & (POLLRDNORM | POLLHUP | POLLERR))) continue;
      c = conns[i];
      take(c, recv(c->s, c->buf + c->len, HEAD_BYTES - 1 - c->len, 0));
    }
    if (fds[0].revents & POLLRDNORM) {
      SOCKET s;
      while ((s = accept(listener, 0, 0)) != INVALID_SOCKET) {
        ioctlsocket(s, FIONBIO, &yes);
        add_conn(s);
      }
    }
    free_dead();
  }
}

typedef struct {
  OVERLAPPED ov;
  SOCKET s;
  char addresses[2 * (sizeof(SOCKADDR_IN) + 16)];
} Accept;

static HANDLE port;
static LPFN_ACCEPTEX accept_ex;

static void start_accept(Accept* a) {
  DWORD n;
  memset(&a->ov, 0, sizeof a->ov);
  a->s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, 0, 0, WSA_FLAG_OVERLAPPED);
  if (!accept_ex(listener, a->s, a->addresses, 0, sizeof(SOCKADDR_IN) + 16,
                 sizeof(SOCKADDR_IN) + 16, &n, &a->ov) &&
      WSAGetLastError() != ERROR_IO_PENDING) {
    closesocket(a->s);
    Sleep(1);
    start_accept(a);
  }
}

static void start_read(Conn* c) {
  WSABUF b;
  DWORD flags = 0;
  b.buf = c->buf + c->len;
  b.len = (ULONG)(HEAD_BYTES - 1 - c->len);
  memset(&c->ov, 0, sizeof c->ov);
  c->reading = 1;
  if (WSARecv(c->s, &b, 1, 0, &flags, &c->ov, 0) && WSAGetLastError() != WSA_IO_PENDING) {
    c->reading = 0;
    close_conn(c);
  }
}

static void run_iocp(void) {
  static Accept accepts[ACCEPTS_AHEAD];
  GUID guid = WSAID_ACCEPTEX;
  DWORD n;
  int i;
  WSAIoctl(listener, SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof guid, &accept_ex,
           sizeof accept_ex, &n, 0, 0);
  port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, 0, 0, 1);
  CreateIoCompletionPort((HANDLE)listener, port, 1, 0);
  for (i = 0; i < ACCEPTS_AHEAD; ++i) start_accept(&accepts[i]);
  for (;;) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* ov = 0;
    BOOL ok = GetQueuedCompletionStatus(port, &bytes, &key, &ov, INFINITE);
    if (!ov) continue;
    if (key == 1) {
      Accept* a = (Accept*)ov;
      if (ok) {
        Conn* c;
        setsockopt(a->s, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT, (char*)&listener, sizeof listener);
        CreateIoCompletionPort((HANDLE)a->s, port, 2, 0);
        c = add_conn(a->s);
        if (c->open) start_read(c);
      } else {
        closesocket(a->s);
      }
      start_accept(a);
    } else {
      Conn* c = CONTAINING_RECORD(ov, Conn, ov);
      c->reading = 0;
      if (!c->open) free(c);
      else if (take(c, ok ? (int)bytes : 0) && c->open) start_read(c);
    }
    free_dead();
  }
}

int main(int argc, char** argv) {
  WSADATA wsa;
  struct sockaddr_in address;
  const char* body = "{\"ok\":true,\"app\":\"tevara-desktop\",\"version\":\"0.3.3\",\"platform\":\"windows\"}";
  int first, last, p, i;
  if (argc != 5 || (strcmp(argv[1], "--poll") && strcmp(argv[1], "--iocp"))) {
    fprintf(stderr, "usage: winsock-baseline.exe --poll|--iocp <origin> <first port> <last port>\n");
    return 2;
  }
  first = atoi(argv[3]);
  last = atoi(argv[4]);
  srand(GetTickCount());
  for (i = 0; i < 32; ++i) token[i] = "0123456789abcdef"[rand() % 16];
  snprintf(want, sizeof want, "x-tevara-token: %s\r\n", token);
  snprintf(status_ok, sizeof status_ok,
           "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
           "Access-Control-Allow-Origin: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s",
           argv[2], (int)strlen(body), body);
  snprintf(drawer_ok, sizeof drawer_ok,
           "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
           "Access-Control-Allow-Origin: %s\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
           "{\"ok\":true}",
           argv[2]);
  WSAStartup(MAKEWORD(2, 2), &wsa);
  for (p = first; p <= last; ++p) {
    listener = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, 0, 0, WSA_FLAG_OVERLAPPED);
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((u_short)p);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!bind(listener, (struct sockaddr*)&address, sizeof address) && !listen(listener, SOMAXCONN))
      break;
    closesocket(listener);
  }
  if (p > last) {
    fprintf(stderr, "no free port\n");
    return 1;
  }
  printf("%d %s\n", p, token);
  fflush(stdout);
  CreateThread(0, 0, end_with_stdin, 0, 0, 0);
  if (!strcmp(argv[1], "--poll")) run_poll(); else run_iocp();
  return 0;
}
