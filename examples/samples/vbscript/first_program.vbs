' A first program in VBScript: enrolls one finger, identifies it, saves a picture of a touch, and
' prints every status on the way.
'   cscript //nologo first_program.vbs "<connection string>" [picture file]
' e.g. cscript //nologo first_program.vbs "Provider=MSDASQL;Driver={SQLite3 ODBC Driver};Database=C:\VantorSamples\fingers.db" C:\VantorSamples\finger.bmp
' The table Fingerprint_T is made once before (see the API reference, "First hour"). The
' connection string comes from the command line, so no password is written into the script.
' A 64-bit cscript (System32) needs the 64-bit DLL registered, the 32-bit one (SysWOW64) the
' 32-bit DLL. The captures need a host that connects event subs and delivers messages while the
' script waits in WScript.Sleep (Windows Script Host); with one that does not, the script stops
' before the first capture, with exit code 2.
Option Explicit

' The values of the type library's enumerations that this script uses (VBScript has no type library).
Const sc_Success = 0
Const r_OK = 0
Const r_FpIdAlreadyExist = 6
Const v_OK = 1
Const Fi_OK = 0
Const Fn_RightIndex = 6

Dim done, lastStatus
Sub Report(text)
    WScript.Echo text
End Sub

' The events, connected by WScript.CreateObject's prefixes "reg_", "ver_" and "img_".
Sub reg_FPRegistrationImage(CurentSample)
    Report "FPRegistrationImage: " & CurentSample
End Sub
Sub reg_FPRegistrationStatus(Status)
    Report "FPRegistrationStatus: " & Status
    lastStatus = Status : done = True
End Sub
Sub ver_FPVerificationImage()
    Report "FPVerificationImage"
End Sub
Sub ver_FPVerificationID(ID, FingerNr)
    Report "FPVerificationID: " & ID & ", " & FingerNr
End Sub
Sub ver_FPVerificationStatus(Status)
    Report "FPVerificationStatus: " & Status
    lastStatus = Status : done = True
End Sub
Sub img_FPImage(Status)
    Report "FPImage: " & Status
    lastStatus = Status : done = True
End Sub

' Waits for the capture's final event; WScript.Sleep delivers the messages that carry it.
Function Captured()
    Dim waited
    waited = 0
    Do While Not done And waited < 60000
        WScript.Sleep 100
        waited = waited + 100
    Loop
    Captured = done
End Function

' Stops with the error's number and text. Err.Number of an error of the 0x800A.... range is its
' low word (error 429, not &H800A01AD); others are the HRESULT (-2147467259 is &H80004005).
Sub Fail(what)
    Report what & " failed: error " & Err.Number & " (&H" & Hex(Err.Number) & "): " & Err.Description
    WScript.Quit 1
End Sub

If WScript.Arguments.Count < 1 Then
    Report "usage: cscript //nologo first_program.vbs ""<connection string>"" [picture file]"
    WScript.Quit 2
End If
Dim connectionString, picturePath
connectionString = WScript.Arguments(0)
picturePath = "finger.bmp"
If WScript.Arguments.Count > 1 Then picturePath = WScript.Arguments(1)

On Error Resume Next
Dim device
Set device = CreateObject("VantorSDK.clsFPDevice")
If Err.Number = 429 Then
    Report "VantorSDK is not registered for this host's architecture: " & WScript.FullName
    Fail "CreateObject(""VantorSDK.clsFPDevice"")"
End If
Report "SDKVersion: " & device.SDKVersion
Report "DeviceExist: " & device.DeviceExist

Dim database, status
Set database = CreateObject("VantorSDK.clsFPDatabase")
status = database.ActiveConnection(connectionString)
If Err.Number <> 0 Then Fail "ActiveConnection"
Report "ActiveConnection: " & status
If status <> sc_Success Then WScript.Quit 1

Dim enroller
Set enroller = WScript.CreateObject("VantorSDK.clsFPRegistration", "reg_")
If Err.Number = 445 Then
    Report "this script host does not connect events (error 445): the captures need one that does"
    WScript.Quit 2
End If
If Err.Number <> 0 Then Fail "creating clsFPRegistration (the reader SDK, the table?)"
done = False
enroller.FPRegistration "sample person", Fn_RightIndex
If Not Captured() Then Fail "enrolling (no outcome in time)"
If lastStatus <> r_OK And lastStatus <> r_FpIdAlreadyExist Then WScript.Quit 1

Dim identifier
Set identifier = WScript.CreateObject("VantorSDK.clsFPVerification", "ver_")
If Err.Number <> 0 Then Fail "creating clsFPVerification"
done = False
identifier.FPVerification
If Not Captured() Or lastStatus <> v_OK Then WScript.Quit 1

Dim camera
Set camera = WScript.CreateObject("VantorSDK.clsFPImage", "img_")
If Err.Number <> 0 Then Fail "creating clsFPImage"
camera.PictureSamplePath = picturePath
camera.PictureSampleWidth = 256 * 15    ' twips: 256 pixels of a 96 dpi display
camera.PictureSampleHeight = 360 * 15
done = False
camera.GetFPImage
If Err.Number <> 0 Then Fail "GetFPImage"
If Not Captured() Or lastStatus <> Fi_OK Then WScript.Quit 1
Report "picture: " & picturePath
WScript.Quit 0
