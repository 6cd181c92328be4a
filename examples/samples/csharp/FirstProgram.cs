// A first program in C#, late bound: enrolls one finger, identifies it, saves a picture of a touch,
// and prints every status on the way.
//   FirstProgram.exe "<connection string>" [picture file]
// Build (x86 or x64 to match the DLL you register, not AnyCPU):
//   csc /platform:x86 FirstProgram.cs        (Microsoft.CSharp.dll is referenced by default)
// The objects are created by ProgID and called through dynamic; the events arrive on sinks declared
// here by hand: an IDispatch interface with each event interface's IID and DISPIDs, connected
// through the object's connection point. (With an interop assembly made by tlbimp from
// VantorSDK.tlb the classes and events are typed instead: see the API reference.)
// The connection string comes from the command line, so no password is written into the program.
using System;
using System.Runtime.InteropServices;
using System.Runtime.InteropServices.ComTypes;

namespace VantorSamples
{
    // The values of the type library's enumerations that this program uses.
    static class Status
    {
        public const int sc_Success = 0;
        public const int r_OK = 0;
        public const int r_FpIdAlreadyExist = 6;
        public const int v_OK = 1;
        public const int Fi_OK = 0;
        public const int Fn_RightIndex = 6;
    }

    // __clsFPRegistration
    [ComVisible(true), Guid("0E024E16-3B66-4CC9-9BA6-23D076E4454B"), InterfaceType(ComInterfaceType.InterfaceIsIDispatch)]
    public interface IRegistrationEvents
    {
        [DispId(1)] void FPRegistrationImage(ref short CurentSample);
        [DispId(2)] void FPRegistrationStatus(ref int Status);
    }

    // __clsFPVerification
    [ComVisible(true), Guid("3EFEA472-867E-4BFE-8953-1342AEA0C89A"), InterfaceType(ComInterfaceType.InterfaceIsIDispatch)]
    public interface IVerificationEvents
    {
        [DispId(1)] void FPVerificationImage();
        [DispId(2)] void FPVerificationStatus(ref int Status);
        [DispId(3)] void FPVerificationID(ref string ID, ref int FingerNr);
    }

    // __clsFPImage
    [ComVisible(true), Guid("BBE155B5-6950-4DE7-ACB1-62D0AA2889AA"), InterfaceType(ComInterfaceType.InterfaceIsIDispatch)]
    public interface IImageEvents
    {
        [DispId(1)] void FPImage(ref int Status);
    }

    // One sink for the three event interfaces: each final event sets Done and LastStatus.
    [ComVisible(true), ClassInterface(ClassInterfaceType.None)]
    public sealed class Events : IRegistrationEvents, IVerificationEvents, IImageEvents
    {
        public bool Done;
        public int LastStatus = -1;

        public void FPRegistrationImage(ref short CurentSample) { Console.WriteLine("FPRegistrationImage: " + CurentSample); }
        public void FPRegistrationStatus(ref int Status) { Finish("FPRegistrationStatus", Status); }
        public void FPVerificationImage() { Console.WriteLine("FPVerificationImage"); }
        public void FPVerificationStatus(ref int Status) { Finish("FPVerificationStatus", Status); }
        public void FPVerificationID(ref string ID, ref int FingerNr) { Console.WriteLine("FPVerificationID: " + ID + ", " + FingerNr); }
        public void FPImage(ref int Status) { Finish("FPImage", Status); }

        void Finish(string name, int status)
        {
            Console.WriteLine(name + ": " + status);
            LastStatus = status;
            Done = true;
        }
    }

    static class FirstProgram
    {
        static dynamic Create(string progId)
        {
            Type type = Type.GetTypeFromProgID(progId);
            if (type == null)
                throw new COMException(progId + " is not registered for this process's bitness", unchecked((int)0x80040154));
            return Activator.CreateInstance(type);
        }

        // Connects the sink to the object's connection point for the event interface T; the
        // returned action disconnects it.
        static Action Connect<T>(object source, Events sink)
        {
            var container = (IConnectionPointContainer)source;
            Guid events = typeof(T).GUID;
            IConnectionPoint point;
            container.FindConnectionPoint(ref events, out point);
            int cookie;
            point.Advise(sink, out cookie);
            return () => point.Unadvise(cookie);
        }

        [StructLayout(LayoutKind.Sequential)]
        struct Message { public IntPtr Window; public uint Id; public IntPtr WParam, LParam; public uint Time; public int X, Y; }
        [DllImport("user32.dll")] static extern bool PeekMessageW(out Message message, IntPtr window, uint first, uint last, uint remove);
        [DllImport("user32.dll")] static extern bool TranslateMessage(ref Message message);
        [DllImport("user32.dll")] static extern IntPtr DispatchMessageW(ref Message message);
        [DllImport("user32.dll")] static extern uint MsgWaitForMultipleObjectsEx(uint count, IntPtr[] handles, uint ms, uint wake, uint flags);

        // Delivers this thread's messages, and so the events, until the final event or a minute.
        static bool Wait(Events sink)
        {
            DateTime deadline = DateTime.UtcNow.AddMinutes(1);
            while (!sink.Done && DateTime.UtcNow < deadline)
            {
                Message message;
                while (PeekMessageW(out message, IntPtr.Zero, 0, 0, 1))
                {
                    TranslateMessage(ref message);
                    DispatchMessageW(ref message);
                }
                if (!sink.Done) MsgWaitForMultipleObjectsEx(0, null, 100, 0x04FF, 0x0004);
            }
            bool done = sink.Done;
            sink.Done = false;
            return done;
        }

        [STAThread]  // the objects live on this single-threaded apartment, which pumps while it waits
        static int Main(string[] args)
        {
            if (args.Length < 1)
            {
                Console.Error.WriteLine("usage: FirstProgram \"<connection string>\" [picture file]");
                return 2;
            }
            string picturePath = args.Length > 1 ? args[1] : "finger.bmp";
            try
            {
                dynamic device = Create("VantorSDK.clsFPDevice");
                Console.WriteLine("SDKVersion: " + device.SDKVersion());
                Console.WriteLine("DeviceExist: " + device.DeviceExist());

                dynamic database = Create("VantorSDK.clsFPDatabase");
                int connected = database.ActiveConnection(args[0]);
                Console.WriteLine("ActiveConnection: " + connected);
                if (connected != Status.sc_Success) return 1;

                var sink = new Events();
                dynamic enroller = Create("VantorSDK.clsFPRegistration");
                Action disconnect = Connect<IRegistrationEvents>(enroller, sink);
                enroller.FPRegistration("sample person", Status.Fn_RightIndex);
                if (!sink.Done) Console.WriteLine("touch the reader with the right index finger until it is done");
                bool enrolled = Wait(sink) && (sink.LastStatus == Status.r_OK || sink.LastStatus == Status.r_FpIdAlreadyExist);
                disconnect();
                if (!enrolled) return 1;

                dynamic identifier = Create("VantorSDK.clsFPVerification");
                disconnect = Connect<IVerificationEvents>(identifier, sink);
                identifier.FPVerification();
                if (!sink.Done) Console.WriteLine("touch the reader with the right index finger");
                bool identified = Wait(sink) && sink.LastStatus == Status.v_OK;
                disconnect();
                if (!identified) return 1;

                dynamic camera = Create("VantorSDK.clsFPImage");
                disconnect = Connect<IImageEvents>(camera, sink);
                camera.PictureSamplePath = picturePath;
                camera.PictureSampleWidth = (short)(256 * 15);   // twips: 256 pixels of a 96 dpi display
                camera.PictureSampleHeight = (short)(360 * 15);
                camera.GetFPImage();
                if (!sink.Done) Console.WriteLine("touch the reader");
                bool taken = Wait(sink) && sink.LastStatus == Status.Fi_OK;
                disconnect();
                if (!taken) return 1;
                Console.WriteLine("picture: " + picturePath);
                return 0;
            }
            catch (COMException e)
            {
                // ErrorCode is the HRESULT; Message is the error information's text (the failed call).
                Console.Error.WriteLine("failed: 0x" + e.ErrorCode.ToString("X8") + " " + e.Message);
                return 1;
            }
        }
    }
}
