// A script client: late-bound calls on clsFPDevice by name. Wine's cscript hides an uncaught
// error and exits 0, so every failure ends in an explicit exit code.
function fail(code, text) {
    WScript.Echo("FAIL: " + text);
    WScript.Quit(code);
}
try {
    var device = new ActiveXObject("VantorSDK.clsFPDevice");
    var version = device.SDKVersion();
    if (version !== "Vantor SDK 2.0.9") fail(1, "SDKVersion gave " + version);
    var support = device.SDKSupport();
    if (support.indexOf("@") < 1) fail(2, "SDKSupport gave " + support);
    var status = device.DeviceExist();
    if (status !== 0 && status !== 1 && status !== 2) fail(3, "DeviceExist gave " + status);
    var database = new ActiveXObject("VantorSDK.clsFPDatabase");
    if (typeof database.ActiveConnection !== "unknown" && typeof database.ActiveConnection !== "function")
        fail(4, "ActiveConnection is not a method");
    WScript.Echo("ok: " + version + ", " + support + ", DeviceExist " + status);
    WScript.Quit(0);
} catch (e) {
    fail(10, e.message);
}
