import { test as base, expect, Page, BrowserContext } from '@playwright/test';
import { spawn, spawnSync, ChildProcess } from 'node:child_process';
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

// Everything a browser test needs: the seeded school written once per worker, then copied into a fresh data
// folder for each test, and a real `moranda serve` on it.
const buildDir = resolve(__dirname, '..', '..', process.env.MORANDA_BUILD ?? 'build');
const moranda = join(buildDir, 'bin', 'moranda');
const bench = join(buildDir, 'bin', 'moranda-bench');
export const schoolServerProgram = join(buildDir, 'bin', 'moranda-server');

export const PASSWORD = 'Etoile-du-matin-2026';

export type Logins = Record<string, string>;

export class Server {
  process!: ChildProcess;
  launch = '';
  origin = '';

  constructor(readonly dataDir: string, readonly cacheDir: string) {}

  async start(): Promise<void> {
    this.process = spawn(moranda, ['serve', '--data-dir', this.dataDir], {
      env: { ...process.env, XDG_CACHE_HOME: this.cacheDir },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    this.launch = await new Promise<string>((done, fail) => {
      let seen = '';
      this.process.stdout!.on('data', (chunk: Buffer) => {
        seen += chunk.toString();
        const address = seen.match(/http:\/\/127\.0\.0\.1:\d+\/lancement\?cle=[0-9a-f]+/);
        if (address) done(address[0]);
      });
      this.process.on('exit', (code) => fail(new Error(`moranda serve s'est arrêté (${code}) : ${seen}`)));
    });
    this.origin = new URL(this.launch).origin;
  }

  async stop(): Promise<void> {
    if (this.process.exitCode !== null) return;
    const exited = new Promise((done) => this.process.once('exit', done));
    this.process.kill('SIGTERM');
    await exited;
  }

  async restart(): Promise<void> {
    await this.stop();
    await this.start();
  }

  // Opens the screens in a browser context: the launch address gives the context its cookie.
  async open(context: BrowserContext): Promise<Page> {
    const page = await context.newPage();
    await page.goto(this.launch);
    return page;
  }
}

// One seeded school per number of students, written the first time a test of the worker asks for it.
const templates = new Map<number, { dir: string; logins: Logins }>();

function seededSchool(students: number): { dir: string; logins: Logins } {
  const known = templates.get(students);
  if (known) return known;
  const dir = mkdtempSync(join(tmpdir(), 'moranda-ecole-'));
  const run = spawnSync(bench, ['school', '--data-dir', dir, '--password', PASSWORD, '--students', String(students)], {
    encoding: 'utf8',
  });
  if (run.status !== 0) throw new Error(`moranda-bench school : ${run.stderr}`);
  const logins: Logins = {};
  for (const line of run.stdout.split('\n')) {
    const [role, login] = line.split(' ');
    if (login && !line.startsWith('École')) logins[role] = login;
  }
  const template = { dir, logins };
  templates.set(students, template);
  return template;
}

type Fixtures = { server: Server; logins: Logins; emptyServer: Server };
// The number of generated students of the seeded school; a test that counts journal entries asks for none
// with test.use({ students: 0 }).
type Options = { students: number };

export const test = base.extend<Fixtures & Options>({
  students: [1500, { option: true }],
  // Writing the seeded school (students and a period of marks) takes its own time, not the test's.
  logins: [async ({ students }, use) => {
    await use(seededSchool(students).logins);
  }, { timeout: 180_000 }],
  server: [async ({ students }, use) => {
    const folder = mkdtempSync(join(tmpdir(), 'moranda-e2e-'));
    cpSync(seededSchool(students).dir, join(folder, 'data'), { recursive: true });
    const server = new Server(join(folder, 'data'), join(folder, 'cache'));
    await server.start();
    await use(server);
    await server.stop();
    rmSync(folder, { recursive: true, force: true });
  }, { timeout: 180_000 }],
  emptyServer: async ({}, use) => {
    const folder = mkdtempSync(join(tmpdir(), 'moranda-e2e-'));
    const server = new Server(join(folder, 'data'), join(folder, 'cache'));
    await server.start();
    await use(server);
    await server.stop();
    rmSync(folder, { recursive: true, force: true });
  },
});

export async function logIn(page: Page, login: string, options: { stay?: boolean; password?: string } = {}) {
  await page.getByLabel('Identifiant').fill(login);
  await page.getByLabel('Mot de passe').fill(options.password ?? PASSWORD);
  if (options.stay) await page.getByLabel('Rester connecté sur ce poste').check();
  await settled(page, () => page.getByRole('button', { name: 'Se connecter' }).click());
}

// Sets a new PIN through the user menu's credentials dialog.
export async function changePin(page: Page, pin: string) {
  await page.locator('.user-menu summary').click();
  await page.getByRole('menuitem', { name: 'Changer mon mot de passe / code PIN' }).click();
  const dialog = page.getByRole('dialog', { name: 'Mot de passe et code PIN' });
  await dialog.getByLabel('Mot de passe actuel').fill(PASSWORD);
  await dialog.getByLabel('Nouveau code PIN').fill(pin);
  await dialog.getByRole('button', { name: 'Enregistrer' }).click();
}

// Runs an action that makes htmx swap part of the page, and waits until the swap has settled.
export async function settled(page: Page, action: () => Promise<void>) {
  const answered = page.waitForResponse((response) => response.request().method() === 'POST');
  await action();
  await answered;
  await page.waitForFunction(() => !document.querySelector('.htmx-request, .htmx-swapping, .htmx-settling'));
}

export { expect };
