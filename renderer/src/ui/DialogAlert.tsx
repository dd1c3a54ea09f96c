// The one line a dialog uses to say what went wrong.
export function DialogAlert({ message }: { message: string | null | undefined }) {
  if (!message) return null;
  return (
    <p className="dialog-error" role="alert">
      {message}
    </p>
  );
}
