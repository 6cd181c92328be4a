/* The DISPIDs of the library's events by name, one enumeration per event interface, as the type
 * library publishes them. Plain C, so that every C and C++ client in examples/ includes it; the
 * first programs of samples/ get it through vantor_sample.h. */
#ifndef VANTOR_EVENTS_H
#define VANTOR_EVENTS_H

/* __clsFPRegistration */
enum { DISPID_FPRegistrationImage = 1, DISPID_FPRegistrationStatus = 2 };
/* __clsFPVerification */
enum { DISPID_FPVerificationImage = 1, DISPID_FPVerificationStatus = 2, DISPID_FPVerificationID = 3 };
/* __clsFPImage */
enum { DISPID_FPImage = 1 };

#endif
