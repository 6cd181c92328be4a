Attribute VB_Name = "Statuses"
' What the form shares: the database, and a text for each status of the type library's
' enumerations. The reference to VantorSDK (Project > References > Browse... > VantorSDK.tlb)
' gives the enumerations and the classes their names.
Option Explicit

' SQLite has no password. For a server database, keep the password out of the program: read the
' string from a setting, or use the database's own login (Integrated Security=SSPI on SQL Server).
Public Const ConnectionString As String = _
    "Provider=MSDASQL;Driver={SQLite3 ODBC Driver};Database=C:\VantorSamples\fingers.db"
Public Const PicturePath As String = "C:\VantorSamples\finger.bmp"
Public Const SamplePerson As String = "sample person"

Public Function RegistrationText(ByVal Status As VantorSDK.RegistrationStatus) As String
    Select Case Status
    Case r_OK: RegistrationText = "r_OK: stored"
    Case r_FpIdAlreadyExist: RegistrationText = "r_FpIdAlreadyExist: stored before"
    Case r_NoDevice: RegistrationText = "r_NoDevice: attach the reader"
    Case r_WrongFingerNr: RegistrationText = "r_WrongFingerNr: a finger 0 to 9"
    Case r_RegFailed: RegistrationText = "r_RegFailed: nothing stored"
    Case Else: RegistrationText = CStr(Status)
    End Select
End Function

Public Function VerificationText(ByVal Status As VantorSDK.VerificationStatus) As String
    Select Case Status
    Case v_OK: VerificationText = "v_OK: one match"
    Case v_MultiplelMatch: VerificationText = "v_MultiplelMatch: several matches"
    Case v_NotFound: VerificationText = "v_NotFound: not enrolled"
    Case v_VerFailed: VerificationText = "v_VerFailed: a template or the reader failed"
    Case v_NoDevice: VerificationText = "v_NoDevice: attach the reader"
    Case Else: VerificationText = CStr(Status)
    End Select
End Function

Public Function ImageText(ByVal Status As VantorSDK.FPImageStatus) As String
    Select Case Status
    Case Fi_OK: ImageText = "Fi_OK: picture written"
    Case Fi_FPImageFailed: ImageText = "Fi_FPImageFailed"
    Case Fi_NoDevice: ImageText = "Fi_NoDevice: attach the reader"
    Case Else: ImageText = CStr(Status)
    End Select
End Function
