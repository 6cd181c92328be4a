VERSION 5.00
Begin VB.Form MainForm
   Caption         =   "VantorSDK first program"
   ClientHeight    =   3600
   ClientLeft      =   60
   ClientTop       =   360
   ClientWidth     =   6000
   LinkTopic       =   "MainForm"
   ScaleHeight     =   3600
   ScaleWidth      =   6000
   StartUpPosition =   3  'Windows Default
   Begin VB.CommandButton StartButton
      Caption         =   "Enroll, identify, take a picture"
      Height          =   495
      Left            =   120
      TabIndex        =   0
      Top             =   120
      Width           =   3255
   End
   Begin VB.ListBox StatusList
      Height          =   2790
      Left            =   120
      TabIndex        =   1
      Top             =   720
      Width           =   5775
   End
End
Attribute VB_Name = "MainForm"
Attribute VB_GlobalNameSpace = False
Attribute VB_Creatable = False
Attribute VB_PredeclaredId = True
Attribute VB_Exposed = False
' A first program in VB6: enrolls one finger, identifies it, saves a picture of a touch, and lists
' every status. The form's own message loop delivers the events: no waiting loop is needed. Each
' step starts the next from its final event.
Option Explicit

Private WithEvents Enroller As VantorSDK.clsFPRegistration
Attribute Enroller.VB_VarHelpID = -1
Private WithEvents Identifier As VantorSDK.clsFPVerification
Attribute Identifier.VB_VarHelpID = -1
Private WithEvents Camera As VantorSDK.clsFPImage
Attribute Camera.VB_VarHelpID = -1

Private Sub Report(ByVal Text As String)
    StatusList.AddItem Text
    StatusList.ListIndex = StatusList.ListCount - 1
End Sub

Private Sub StartButton_Click()
    On Error GoTo Failed
    Dim Device As New VantorSDK.clsFPDevice
    Report "SDKVersion: " & Device.SDKVersion
    Report "DeviceExist: " & Device.DeviceExist

    ' This thread's connection: the objects created after it use it.
    Dim Database As New VantorSDK.clsFPDatabase
    If Database.ActiveConnection(ConnectionString) <> sc_Success Then
        Report "ActiveConnection: sc_Fail"
        Exit Sub
    End If
    Report "ActiveConnection: sc_Success"

    Set Enroller = New VantorSDK.clsFPRegistration
    Enroller.FPRegistration SamplePerson, Fn_RightIndex
    Report "touch the reader with the right index finger until it is done"
    Exit Sub
Failed:
    ' Err.Number is the HRESULT (-2147467259 for &H80004005), or 429 when VantorSDK is not
    ' registered for 32-bit programs; Err.Description names the failed call.
    Report "error " & Err.Number & " (&H" & Hex(Err.Number) & "): " & Err.Description
End Sub

Private Sub Enroller_FPRegistrationImage(CurentSample As Integer)
    Report "FPRegistrationImage: " & CurentSample
End Sub

Private Sub Enroller_FPRegistrationStatus(Status As VantorSDK.RegistrationStatus)
    Report "FPRegistrationStatus: " & RegistrationText(Status)
    If Status <> r_OK And Status <> r_FpIdAlreadyExist Then Exit Sub
    ' The identification's candidates are the rows stored when it is created.
    Set Identifier = New VantorSDK.clsFPVerification
    Identifier.FPVerification
    Report "touch the reader with the right index finger"
End Sub

Private Sub Identifier_FPVerificationImage()
    Report "FPVerificationImage"
End Sub

Private Sub Identifier_FPVerificationID(ID As String, FingerNr As VantorSDK.FingerNumber)
    Report "FPVerificationID: " & ID & ", " & FingerNr
End Sub

Private Sub Identifier_FPVerificationStatus(Status As VantorSDK.VerificationStatus)
    Report "FPVerificationStatus: " & VerificationText(Status)
    If Status <> v_OK Then Exit Sub
    On Error GoTo Failed
    Set Camera = New VantorSDK.clsFPImage
    Camera.PictureSamplePath = PicturePath
    Camera.PictureSampleWidth = 256 * Screen.TwipsPerPixelX
    Camera.PictureSampleHeight = 360 * Screen.TwipsPerPixelY
    Camera.GetFPImage
    Report "touch the reader"
    Exit Sub
Failed:
    Report "error " & Err.Number & " (&H" & Hex(Err.Number) & "): " & Err.Description
End Sub

Private Sub Camera_FPImage(Status As VantorSDK.FPImageStatus)
    Report "FPImage: " & ImageText(Status)
    If Status = Fi_OK Then Report "picture: " & PicturePath
End Sub
