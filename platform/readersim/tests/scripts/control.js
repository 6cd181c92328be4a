// A script client of the simulated world: ReaderSim.Control by ProgID, members by name, the
// optional arguments of Present left out. Wine's cscript hides an uncaught error and exits 0,
// so every failure ends in an explicit exit code.
function fail(code, text) {
    WScript.Echo("FAIL: " + text);
    WScript.Quit(code);
}
try {
    var world = new ActiveXObject("ReaderSim.Control");
    world.Reset();
    if (world.Readers !== 1) fail(1, "Readers after Reset: " + world.Readers);
    world.Readers = 2;
    world.Unplug();
    if (world.Readers !== 1) fail(2, "Readers after Unplug: " + world.Readers);
    world.SamplesNeeded = 3;
    world.DelayMs = 400;
    if (world.SamplesNeeded !== 3 || world.DelayMs !== 400) fail(3, "settings not kept");
    world.Present("script person", 6);
    world.Present("script person", 6, 5);
    world.Present("script person", 6, 0, 12345);
    if (world.QueuedTouches !== 3) fail(4, "QueuedTouches: " + world.QueuedTouches);
    if (world.StartedOperations !== 0 || world.StartCount !== 0) fail(5, "nothing was started");
    world.Reset();
    if (world.QueuedTouches !== 0 || world.DelayMs !== 0 || world.SamplesNeeded !== 4) fail(6, "Reset left state");
    WScript.Echo("ok");
    WScript.Quit(0);
} catch (e) {
    fail(10, e.message);
}
