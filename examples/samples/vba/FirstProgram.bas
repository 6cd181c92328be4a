Attribute VB_Name = "FirstProgram"
' A first program in VBA (Access or Excel): enrolls one finger, identifies it, saves a picture of a
' touch, and prints every status to the Immediate window. Import this module and CaptureEvents.cls,
' set Tools > References > VantorSDK, and run FirstProgram. 32-bit Office loads the 32-bit DLL,
' 64-bit Office the 64-bit one: register the one of Office's bitness.
Option Explicit

' SQLite has no password. For a server database, keep the password out of the workbook: read the
' string from a setting, or use the database's own login (Integrated Security=SSPI on SQL Server).
Private Const ConnectionString As String = _
    "Provider=MSDASQL;Driver={SQLite3 ODBC Driver};Database=C:\VantorSamples\fingers.db"
Private Const PicturePath As String = "C:\VantorSamples\finger.bmp"

Public Sub FirstProgram()
    On Error GoTo Failed
    Dim Device As New VantorSDK.clsFPDevice
    Debug.Print "SDKVersion: " & Device.SDKVersion
    Debug.Print "DeviceExist: " & Device.DeviceExist

    Dim Database As New VantorSDK.clsFPDatabase
    If Database.ActiveConnection(ConnectionString) <> sc_Success Then
        Debug.Print "ActiveConnection: sc_Fail"
        Exit Sub
    End If

    Dim Events As New CaptureEvents
    Set Events.Enroller = New VantorSDK.clsFPRegistration
    Events.Enroller.FPRegistration "sample person", Fn_RightIndex
    If Not Events.Wait() Then Exit Sub
    If Events.LastStatus <> r_OK And Events.LastStatus <> r_FpIdAlreadyExist Then Exit Sub

    Set Events.Identifier = New VantorSDK.clsFPVerification
    Events.Identifier.FPVerification
    If Not Events.Wait() Or Events.LastStatus <> v_OK Then Exit Sub

    Set Events.Camera = New VantorSDK.clsFPImage
    Events.Camera.PictureSamplePath = PicturePath
    Events.Camera.PictureSampleWidth = 256 * 15    ' twips: 256 pixels of a 96 dpi display
    Events.Camera.PictureSampleHeight = 360 * 15
    Events.Camera.GetFPImage
    If Events.Wait() And Events.LastStatus = Fi_OK Then Debug.Print "picture: " & PicturePath
    Exit Sub
Failed:
    ' Err.Number is the HRESULT (-2147467259 for &H80004005), or 429 when VantorSDK is not
    ' registered for Office's bitness; Err.Description names the failed call.
    Debug.Print "error " & Err.Number & " (&H" & Hex(Err.Number) & "): " & Err.Description
End Sub
