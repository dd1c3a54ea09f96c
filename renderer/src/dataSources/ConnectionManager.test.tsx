// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, settle, type FakeShell } from "../testing/fakeShell";
import { withTestRoot } from "../testing/reactRoot";
import { ConnectionManager, type ConnectionManagerProps } from "./ConnectionManager";
import { newSourceConfig } from "../records/connectionSettings";
import { NEW_SSH, type ConnectionConfig, type ImportedSource } from "../records/sourceRecords";
import { ONEPASSWORD_REFERENCE_MESSAGE } from "./secretSources";
import { commands } from "../api/commands";

const page = withTestRoot();
const $ = <T extends Element>(selector: string) => page.$<T>(selector);

function setValue(element: HTMLInputElement | HTMLSelectElement, value: string) {
  const prototype = element instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(prototype, "value")?.set?.call(element, value);
    element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
}

const field = <T extends HTMLInputElement | HTMLSelectElement = HTMLInputElement>(label: string) => $<T>(`[aria-label="${label}"]`);
const button = (text: string) =>
  Array.from(document.querySelectorAll<HTMLButtonElement>("button")).find((element) => element.textContent?.trim() === text) ?? null;
const click = async (element: Element | null) => {
  expect(element).not.toBeNull();
  await act(async () => {
    (element as HTMLElement).click();
    await settle();
  });
};
const errorText = () => $(".form-error")?.textContent ?? "";
const selectedTab = () => $('[role="tab"][aria-selected="true"]')?.textContent;

const saved: ImportedSource = { id: "local:a", config: { ...newSourceConfig(), name: "Orders", database: "orders" } };
const imported: ImportedSource = {
  id: "dg:1",
  sourceId: "dg-uuid",
  sourcePath: "/home/u/dataSources.xml",
  warnings: ["Blocking: The SSH proxy jump is not supported."],
  config: { ...newSourceConfig(), name: "Imported", database: "warehouse" },
};

let fake: FakeShell;
beforeEach(() => {
  fake = installFakeShell();
  fake.handle("password_manager_status", () => ({ onepasswordAvailable: false, onepasswordVersion: null, message: "Install 1Password CLI version 2." }));
});
afterEach(() => fake.uninstall());

function open(overrides: Partial<ConnectionManagerProps> = {}) {
  const props: ConnectionManagerProps = {
    calls: commands,
    profiles: [saved, imported],
    initialConfig: newSourceConfig(),
    initialProfileId: null,
    connecting: false,
    error: "",
    sshHostKey: null,
    onChoose: vi.fn(async (id: string) => [saved, imported].find((source) => source.id === id)?.config),
    onSave: vi.fn(async () => true),
    onConnect: vi.fn(async () => true),
    onImport: vi.fn(async () => true),
    onImportCredentials: vi.fn(async () => ({ ok: true as const, value: [] })),
    onRemove: vi.fn(async () => true),
    onClearError: vi.fn(),
    onClose: vi.fn(),
    ...overrides,
  };
  page.render(<ConnectionManager {...props} />);
  return props;
}

describe("the Data Sources form", () => {
  it("turns read-only on for production and leaves it on afterwards", () => {
    open();
    setValue(field<HTMLSelectElement>("Connection environment"), "production");
    const readOnly = () => Array.from(document.querySelectorAll<HTMLInputElement>('input[type="checkbox"]'))[0];
    expect(readOnly().checked).toBe(true);
    setValue(field<HTMLSelectElement>("Connection environment"), "development");
    expect(readOnly().checked).toBe(true);
  });

  it("refuses a two-part 1Password reference and shows the tab of its field", async () => {
    const props = open();
    setValue(field<HTMLSelectElement>("Password source"), "onepassword");
    setValue(field("Password 1Password reference"), "op://vault/item");
    await click($('[role="tab"]:nth-child(2)'));
    expect(selectedTab()).toBe("SSH/SSL");
    await click(button("Apply"));
    expect(errorText()).toBe(ONEPASSWORD_REFERENCE_MESSAGE);
    expect(selectedTab()).toBe("General");
    expect(props.onSave).not.toHaveBeenCalled();
  });

  it("refuses port 0 and keeps what was typed", async () => {
    const props = open();
    setValue(field("Port"), "0");
    await click(button("Test Connection"));
    expect(errorText()).toBe("Enter a database port from 1 to 65535.");
    expect(field("Port").value).toBe("0");
    expect(fake.calls).toHaveLength(0);
    expect(props.onSave).not.toHaveBeenCalled();
  });

  it("saves a source without the password in the baseline and hands the typed secret to the host once", async () => {
    const props = open();
    setValue(field("Connection name"), "  Local  ");
    setValue(field("Password"), "pw");
    await click(button("Apply"));
    const source = (props.onSave as ReturnType<typeof vi.fn>).mock.calls[0][0] as ImportedSource;
    expect(source.config).toMatchObject({ name: "Local", password: "pw" });
    expect(source.id).toMatch(/^local:/);
    expect($(".form-notice")?.textContent).toBe(
      "Data source saved. Linked credentials are resolved when connecting; manually entered passwords are stored in the system keyring.",
    );
    expect(button("Apply")?.disabled).toBe(true);
  });

  it("connects an imported source only once its blocking warning is reviewed; Apply is allowed", async () => {
    const props = open({ initialConfig: imported.config, initialProfileId: imported.id });
    expect(button("Connect")?.disabled).toBe(true);
    expect(document.body.textContent).toContain("The SSH proxy jump is not supported.");
    setValue(field("Port"), "5433");
    await click(button("Apply"));
    expect(props.onSave).toHaveBeenCalledTimes(1);
    await click(Array.from(document.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')).find((box) =>
      box.parentElement?.textContent?.includes("I have adjusted this connection")) ?? null);
    expect(button("Connect")?.disabled).toBe(false);
    await click(button("Connect"));
    expect(props.onConnect).toHaveBeenCalledWith(expect.objectContaining({ port: 5433 }), "dg:1");
    const connected = (props.onSave as ReturnType<typeof vi.fn>).mock.calls[1][0] as ImportedSource;
    expect(connected.warnings).toEqual([]);
  });

  it("asks before a duplicate is left unsaved", async () => {
    const props = open({ initialConfig: saved.config, initialProfileId: saved.id });
    await click($('button[aria-label="Duplicate data source"]'));
    expect(field("Connection name").value).toBe("Orders copy");
    await click(button("Cancel"));
    expect($('[role="alertdialog"]')?.textContent).toContain("Apply changes to Orders copy before continuing?");
    await click(button("Discard"));
    expect(props.onClose).toHaveBeenCalled();
  });

  it("closing a new source after a failed test keeps editing by default and saves nothing", async () => {
    fake.handle("test_database_connection", () => {
      throw { message: 'password authentication failed for user "u"', code: "28P01" };
    });
    const props = open();
    setValue(field("Password"), "wrong");
    await click(button("Test Connection"));
    expect(errorText()).toContain("password authentication failed");
    await click(button("Cancel"));
    const prompt = $('[role="alertdialog"]');
    expect(prompt?.textContent).toContain("Apply changes to");
    const keep = button("Keep Editing");
    expect(keep?.className).toBe("primary-button");
    expect(document.activeElement).toBe(keep);
    expect(button("Apply changes")?.className).toBe("subtle-button");
    await click(keep);
    expect($('[role="alertdialog"]')).toBeNull();
    expect(props.onSave).not.toHaveBeenCalled();
    expect(props.onClose).not.toHaveBeenCalled();
    await click(button("Cancel"));
    await click(button("Discard"));
    expect(props.onSave).not.toHaveBeenCalled();
    expect(props.onClose).toHaveBeenCalled();
  });

  it("offers an unknown host key from a test and tests again with it trusted", async () => {
    let calls = 0;
    fake.handle("test_database_connection", (args) => {
      calls += 1;
      const config = args.config as ConnectionConfig;
      if (!config.ssh?.hostKeyFingerprint) throw { message: "The SSH server's key is not known.", code: "SSH_HOST_KEY_UNKNOWN", detail: "SHA256:AbCdEf+/09=" };
      return { serverVersion: "15.5", database: "postgres", user: "postgres" };
    });
    open({ initialConfig: { ...newSourceConfig(), ssh: { ...NEW_SSH, enabled: true, host: "bastion", user: "me" } } });
    await click(button("Test Connection"));
    const region = $('[aria-label="SSH host verification"]');
    expect(region?.textContent).toContain("bastion:22");
    expect(region?.textContent).toContain("SHA256:AbCdEf+/09=");
    expect(button("Trust fingerprint and test")?.disabled).toBe(true);
    await click(region?.querySelector('input[type="checkbox"]') ?? null);
    await click(button("Trust fingerprint and test"));
    expect(calls).toBe(2);
    expect($(".form-notice")?.textContent).toBe("Connection successful. PostgreSQL 15.5 · postgres · postgres");
  });

  it("reads a pasted URL that needs its password and keeps the form when the URL is refused", async () => {
    open();
    const url = field("Connection URL");
    setValue(url, "postgresql://u@db.example.com/app?application_name=x");
    expect(button("Apply")?.disabled).toBe(true);
    await click(button("Use URL"));
    expect($(".quick-connect .field-error")?.textContent).toContain("unsupported options");
    expect(field("Host").value).toBe("localhost");
    setValue(url, "postgresql://u:[YOUR-PASSWORD]@db.example.com:6000/app?sslmode=require");
    await act(async () => {
      url.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
      await settle();
    });
    expect(field("Host").value).toBe("db.example.com");
    expect(field("Port").value).toBe("6000");
    expect(field("Password").value).toBe("");
    expect($(".form-notice")?.textContent).toBe("Connection details filled. Enter the database password below, or choose 1Password.");
  });
});
