-- Prints one JSON line with the run's totals and latency percentiles (microseconds) at the end.
-- With WRK_PAUSE_MS above 0 every connection waits a random 0 to WRK_PAUSE_MS milliseconds
-- before each of its requests, the first included, so that many connections stay open but only
-- a few are busy at any moment.
local pause = tonumber(os.getenv("WRK_PAUSE_MS") or "0") or 0
local threads = 0

setup = function(thread)
  threads = threads + 1
  thread:set("id", threads)
end

init = function(args)
  -- Each thread has a Lua state of its own; without its own seed every thread draws the same pauses.
  math.randomseed(os.time() * 1000 + (wrk.thread:get("id") or 0))
end

if pause > 0 then
  delay = function()
    return math.random(0, pause)
  end
end

done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    '{"requests":%d,"duration_us":%d,"bytes":%d,"p50_us":%d,"p99_us":%d,"max_us":%d,' ..
    '"errors":{"connect":%d,"read":%d,"write":%d,"status":%d,"timeout":%d}}\n',
    summary.requests, summary.duration, summary.bytes, latency:percentile(50), latency:percentile(99),
    latency.max, e.connect, e.read, e.write, e.status, e.timeout))
end
