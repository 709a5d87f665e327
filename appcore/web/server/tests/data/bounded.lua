-- Ends the run after LIMIT responses (one thread), with the token in TOKEN
-- as a bearer token when set; done() prints the request and error counts.
-- wrk waits out its -d time even when every thread has stopped; a SIGINT
-- ends the wait and still reports. It is sent a moment later, by a shell
-- whose parent is wrk, so that only wrk's main thread is left to take it.
local limit = tonumber(os.getenv("LIMIT") or "10000")
local token = os.getenv("TOKEN")
local count = 0

if token and token ~= "" then
  wrk.headers["Authorization"] = "Bearer " .. token
end

response = function(status, headers, body)
  count = count + 1
  if count == limit then
    wrk.thread:stop()
    os.execute("(sleep 0.2; kill -INT $PPID) &")
  end
end

done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("requests=%d connect=%d read=%d write=%d status=%d timeout=%d\n", summary.requests,
    e.connect, e.read, e.write, e.status, e.timeout))
end
