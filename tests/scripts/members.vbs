' A Visual Basic-style client: every member of VantorSDK called late-bound with variables and with
' literals, as VBScript and late-bound VBA pass them (a variable by reference, as VT_BYREF|VT_VARIANT;
' a literal or an expression by value), the variables unchanged afterwards, and the errors a script
' sees (Err.Number, Err.Source, Err.Description).
'   cscript //nologo members.vbs <SQLite file>
' Wine's cscript hides an uncaught error and exits 0: errors are trapped, and the exit code is the
' number of failed checks.
Option Explicit

Dim failures
failures = 0

Sub Check(condition, text)
    If condition Then
        WScript.Echo "ok    " & text
    Else
        WScript.Echo "FAIL  " & text
        failures = failures + 1
    End If
End Sub

' No error since the last Err.Clear.
Sub CheckNoError(text)
    If Err.Number <> 0 Then
        Check False, text & ": error " & Err.Number & " " & Err.Description
    Else
        Check True, text
    End If
    Err.Clear
End Sub

' The value and the subtype that a variable had before a call.
Function Same(variable, value, subtype)
    If IsNull(value) Then
        Same = IsNull(variable)
    ElseIf IsEmpty(value) Then
        Same = IsEmpty(variable)
    Else
        Same = (variable = value) And (TypeName(variable) = subtype)
    End If
End Function

Const TypeMismatch = 13

Sub Main()
    On Error Resume Next
    Dim connectionString, world, starts
    connectionString = "Driver=SQLite3;Database=" & WScript.Arguments(0)
    Set world = CreateObject("ReaderSim.Control")
    world.Reset

    ' The table, made once by the set-up (here through ADO, as any set-up tool may do).
    Dim setup
    Set setup = CreateObject("ADODB.Connection")
    setup.Open connectionString
    setup.Execute "DROP TABLE IF EXISTS Fingerprint_T"
    setup.Execute "CREATE TABLE Fingerprint_T (ID varchar(255) NOT NULL, Finger integer NOT NULL, FingerData BLOB)"
    setup.Close
    CheckNoError "the table is made"

    ' clsFPDevice: called as expressions and as statements (no result wanted).
    Dim device, status, text
    Set device = CreateObject("VantorSDK.clsFPDevice")
    status = device.DeviceExist()
    Check status = 1, "DeviceExist() = d_Exist: " & status
    device.DeviceExist
    CheckNoError "DeviceExist as a statement"
    text = device.SDKVersion
    Check text = "Vantor SDK 2.0.9", "SDKVersion: " & text
    device.SDKVersion
    CheckNoError "SDKVersion as a statement"
    text = device.SDKSupport()
    Check InStr(text, "@") > 1, "SDKSupport: " & text

    ' clsFPDatabase: a variable, a literal and an expression.
    Dim database, refused
    Set database = CreateObject("VantorSDK.clsFPDatabase")
    refused = "Driver=SQLite3;Database=/nonexistent-folder/none.db;Pwd=secret"
    status = database.ActiveConnection(refused)
    Check Err.Number <> 0, "ActiveConnection refuses a missing folder: error " & Err.Number
    Check Err.Source = "VantorSDK", "its Err.Source: " & Err.Source
    Check InStr(Err.Description, "Connection.Open failed (0x") = 1, "its Err.Description: " & Err.Description
    Check InStr(Err.Description, "secret") = 0, "the description keeps the password out"
    Err.Clear
    Check Same(refused, "Driver=SQLite3;Database=/nonexistent-folder/none.db;Pwd=secret", "String"), _
          "the refused string is unchanged"
    status = database.ActiveConnection("Driver=SQLite3;Database=" & WScript.Arguments(0))
    CheckNoError "ActiveConnection with an expression"
    Check status = 0, "sc_Success: " & status
    status = database.ActiveConnection(connectionString)
    CheckNoError "ActiveConnection with a variable"
    Check status = 0, "sc_Success: " & status
    Check Same(connectionString, "Driver=SQLite3;Database=" & WScript.Arguments(0), "String"), _
          "the connection string is unchanged"
    database.ActiveConnection connectionString
    CheckNoError "ActiveConnection as a statement"

    ' clsFPRegistration: the picture settings, then FPRegistration(ID, FingerNr).
    Dim enroller, id, finger, width, nothing_, word
    Set enroller = CreateObject("VantorSDK.clsFPRegistration")
    CheckNoError "clsFPRegistration is created"
    width = 128 * 15
    enroller.PictureSampleWidth = width
    enroller.PictureSampleHeight = 180 * 15
    enroller.PictureSamplePath = ""
    CheckNoError "the picture settings"
    Check Same(width, 1920, "Integer"), "the width setting's variable is unchanged"

    id = "script person"
    finger = 6  ' an Integer, where the member declares a FingerNumber (a Long)
    starts = world.StartCount
    enroller.FPRegistration id, finger
    CheckNoError "FPRegistration with variables"
    Check world.StartCount = starts + 1, "FPRegistration with variables starts a capture"
    Check Same(id, "script person", "String") And Same(finger, 6, "Integer"), "ID and FingerNr are unchanged"

    starts = world.StartCount
    enroller.FPRegistration "script literal", 3
    CheckNoError "FPRegistration with literals"
    Check world.StartCount = starts + 1, "FPRegistration with literals starts a capture"
    enroller.FPRegistration (id), CLng(finger)
    CheckNoError "FPRegistration with expressions"

    finger = "4"
    starts = world.StartCount
    enroller.FPRegistration id, finger
    CheckNoError "FPRegistration with a finger number held as text"
    Check world.StartCount = starts + 1, "a finger number held as text starts a capture"
    Check Same(finger, "4", "String"), "the text variable is unchanged"

    finger = 10
    starts = world.StartCount
    enroller.FPRegistration id, finger
    CheckNoError "FPRegistration with Fn_None"
    Check world.StartCount = starts, "Fn_None starts nothing (r_WrongFingerNr)"

    Dim empty_
    starts = world.StartCount
    enroller.FPRegistration empty_, 2
    CheckNoError "FPRegistration with an Empty ID (the empty string)"
    Check world.StartCount = starts + 1, "an Empty ID is enrolled like any other"
    Check IsEmpty(empty_), "the Empty variable stays Empty"

    nothing_ = Null
    starts = world.StartCount
    enroller.FPRegistration nothing_, 2
    Check Err.Number = TypeMismatch, "a Null ID is a type mismatch: error " & Err.Number
    Err.Clear
    Check world.StartCount = starts, "a Null ID starts nothing"
    Check IsNull(nothing_), "the Null variable stays Null"
    word = "thumb"
    enroller.FPRegistration id, word
    Check Err.Number = TypeMismatch, "a finger number that is no number is a type mismatch: error " & Err.Number
    Err.Clear
    Check Same(word, "thumb", "String"), "the word is unchanged"

    ' clsFPVerification: filter (a variable, a literal, none), refresh, identification.
    Dim identifier, filter
    Set identifier = CreateObject("VantorSDK.clsFPVerification")
    identifier.PictureSampleWidth = 128 * 15
    identifier.PictureSampleHeight = 180 * 15
    identifier.PictureSamplePath = ""
    filter = "ID = 'script person'"
    identifier.FPVerificationFilter filter
    CheckNoError "FPVerificationFilter with a variable"
    Check Same(filter, "ID = 'script person'", "String"), "the filter variable is unchanged"
    identifier.FPVerificationFilter "ID = 'script literal'"
    CheckNoError "FPVerificationFilter with a literal"
    identifier.FPVerificationFilter
    CheckNoError "FPVerificationFilter without its argument"
    identifier.FPRefresh
    CheckNoError "FPRefresh"
    starts = world.StartCount
    identifier.FPVerification
    CheckNoError "FPVerification"
    Check world.StartCount = starts + 1, "FPVerification starts a capture"

    ' clsFPImage: one picture; with no reader attached nothing starts (FPImage Fi_NoDevice).
    Dim image
    Set image = CreateObject("VantorSDK.clsFPImage")
    image.PictureSampleWidth = width
    image.PictureSampleHeight = 180 * 15
    image.PictureSamplePath = ""
    starts = world.StartCount
    image.GetFPImage
    CheckNoError "GetFPImage"
    Check world.StartCount = starts + 1, "GetFPImage starts a capture"
    world.Readers = 0
    starts = world.StartCount
    image.GetFPImage
    CheckNoError "GetFPImage with no reader"
    Check world.StartCount = starts, "with no reader GetFPImage starts nothing"
    world.Reset
End Sub

On Error Resume Next
Main
If Err.Number <> 0 Then Check False, "unexpected error " & Err.Number & ": " & Err.Description
If failures > 0 Then WScript.Echo failures & " checks failed"
WScript.Quit failures
