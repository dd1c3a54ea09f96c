// The factory every icon of the interface is made with.
import { forwardRef, type ReactNode, type SVGProps } from "react";

export interface IconProps extends Omit<SVGProps<SVGSVGElement>, "ref"> {
  size?: number | string;
  strokeWidth?: number;
  absoluteStrokeWidth?: boolean;
  children?: ReactNode;
}

/** One factory so every icon sizes, colours and hides itself the same way. */
export function createIcon(name: string, drawing: ReactNode) {
  const Icon = forwardRef<SVGSVGElement, IconProps>(function Icon(
    { size = 16, strokeWidth = 1.2, absoluteStrokeWidth = false, children, ...rest },
    ref,
  ) {
    const stroke = absoluteStrokeWidth && typeof size === "number" ? (strokeWidth * 16) / size : strokeWidth;
    return (
      <svg
        ref={ref}
        width={size}
        height={size}
        viewBox="0 0 16 16"
        fill="none"
        stroke="currentColor"
        strokeWidth={stroke}
        strokeLinecap="round"
        strokeLinejoin="round"
        aria-hidden="true"
        focusable="false"
        {...rest}
      >
        {drawing}
        {children}
      </svg>
    );
  });
  Icon.displayName = name;
  return Icon;
}
