"""What the in-process test servers share: an HTTP server that serves from a thread of the
test's own process between `with` and its end."""
import http.server
import socketserver
import threading


class ThreadedHTTPServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class InProcessServer:
    """Base of a test server: `listen` binds (the handler finds the object as server.owner),
    `with` serves until the block ends."""

    server_class = ThreadedHTTPServer

    def listen(self, host, port, handler, poll_interval=0.5):
        self.httpd = self.server_class((host, port), handler)
        self.httpd.owner = self
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, kwargs={'poll_interval': poll_interval},
                                       daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(10)
