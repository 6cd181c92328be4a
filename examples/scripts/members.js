// The members of VantorSDK that a script client calls: every class, by its ProgID.
//   cscript //nologo members.js <SQLite file>
// A script host that cannot receive events (Wine's cscript among them) still calls every member;
// the outcomes of the captures are events, so such a client sees that a capture started, not how
// it ended. Where the simulated reader is installed, its control object shows the starts.
// Every failure ends with a non-zero exit code (Wine's cscript would hide an uncaught error).
var failures = 0;
function check(condition, text) {
    WScript.Echo((condition ? "ok    " : "FAIL  ") + text);
    if (!condition) failures++;
}

function main() {
    if (WScript.Arguments.length < 1) {
        WScript.Echo("usage: cscript //nologo members.js <SQLite file>");
        return 2;
    }
    var connectionString = "Driver=SQLite3;Database=" + WScript.Arguments(0);

    // clsFPDevice: version text, support address, readers attached (d_None 0, d_Exist 1, d_Many 2).
    var device = new ActiveXObject("VantorSDK.clsFPDevice");
    var version = device.SDKVersion();
    check(/^Vantor SDK \d+\.\d+\.\d+$/.test(version), "SDKVersion: " + version);
    check(device.SDKSupport().indexOf("@") > 0, "SDKSupport: " + device.SDKSupport());
    var readers = device.DeviceExist();
    check(readers === 0 || readers === 1 || readers === 2, "DeviceExist: " + readers);

    // The table, made once by the set-up (here through ADO, as any set-up tool may do).
    var setup = new ActiveXObject("ADODB.Connection");
    setup.Open(connectionString);
    setup.Execute("CREATE TABLE IF NOT EXISTS Fingerprint_T " +
                  "(ID varchar(255) NOT NULL, Finger integer NOT NULL, FingerData BLOB)");
    setup.Close();

    // clsFPDatabase: sc_Success (0) when open; a string that cannot be opened raises an error.
    var database = new ActiveXObject("VantorSDK.clsFPDatabase");
    var refused = "";
    try {
        database.ActiveConnection("Driver=SQLite3;Database=/nonexistent-folder/none.db;Pwd=secret");
    } catch (e) {
        refused = e.message || String(e.number);
    }
    check(refused !== "" && refused.indexOf("secret") < 0, "ActiveConnection refuses a missing folder: " + refused);
    check(database.ActiveConnection(connectionString) === 0, "ActiveConnection: sc_Success");

    var world = null;
    try {
        world = new ActiveXObject("ReaderSim.Control");
        world.Reset();
    } catch (e) {
        world = null;
    }
    function starts() { return world ? world.StartCount : 0; }
    var before;

    // clsFPRegistration: picture settings (twips), then FPRegistration(ID, FingerNr).
    var enroller = new ActiveXObject("VantorSDK.clsFPRegistration");
    enroller.PictureSampleWidth = 128 * 15;
    enroller.PictureSampleHeight = 180 * 15;
    enroller.PictureSamplePath = "";
    before = starts();
    enroller.FPRegistration("script person", 6);  // Fn_RightIndex: a capture starts
    if (world) check(starts() === before + 1, "FPRegistration starts a capture");
    before = starts();
    enroller.FPRegistration("script person", 10);  // Fn_None: r_WrongFingerNr, nothing starts
    if (world) check(starts() === before, "FPRegistration with Fn_None starts nothing");

    // clsFPVerification: filter, refresh, identification.
    var identifier = new ActiveXObject("VantorSDK.clsFPVerification");
    identifier.PictureSampleWidth = 128 * 15;
    identifier.PictureSampleHeight = 180 * 15;
    identifier.PictureSamplePath = "";
    identifier.FPVerificationFilter("ID = 'script person'");
    identifier.FPVerificationFilter();  // no argument: no filter
    identifier.FPRefresh();
    before = starts();
    identifier.FPVerification();
    if (world) check(starts() === before + 1, "FPVerification starts a capture");

    // clsFPImage: one picture; with no reader attached nothing starts (FPImage Fi_NoDevice).
    var image = new ActiveXObject("VantorSDK.clsFPImage");
    image.PictureSampleWidth = 256 * 15;
    image.PictureSampleHeight = 360 * 15;
    image.PictureSamplePath = "";
    before = starts();
    image.GetFPImage();
    if (world) {
        check(starts() === before + 1, "GetFPImage starts a capture");
        world.Readers = 0;
        before = starts();
        image.GetFPImage();
        check(starts() === before, "GetFPImage with no reader starts nothing");
        enroller.FPRegistration("script person", 6);
        identifier.FPVerification();
        check(starts() === before, "nor do FPRegistration and FPVerification");
        world.Reset();
    }
    return failures === 0 ? 0 : 1;
}

var code;
try {
    code = main();
} catch (e) {
    WScript.Echo("FAIL  " + (e.message || "error " + e.number));
    code = 10;
}
WScript.Quit(code);
